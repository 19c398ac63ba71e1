// The items the launcher carries in its own image (the payload, the entry
// index, the texts, the splash), each found and bounded by
// payload/image_resources against the image the system mapped.
#pragma once
#include <cstdint>

// The item of this identifier (an RT_RCDATA identifier, payload_format.h),
// or null with *length 0 when the launcher carries none, or none that lies
// within its image.
const uint8_t* findOwnResource(uint16_t id, uint64_t* length);
