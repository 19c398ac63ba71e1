/*
 * Gets the running image and its length first, because the resource lookup is bounded by both.
 */
#include "own_resource.h"

#include "../os/os.h"
#include "../payload/image_resources.h"

const uint8_t* findOwnResource(uint16_t id, uint64_t* length) {
    uint64_t imageLength = 0;
    const uint8_t* image = osOwnImage(&imageLength);
    return findCarriedResource(image, imageLength, id, length);
}
