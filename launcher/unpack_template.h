// Which unpack-directory template a launcher expands: the application's own,
// carried as RT_RCDATA 28, or the built-in "{CACHE_DIR}\Quorlin" of a launcher
// that carries none.
#pragma once

// The template to expand, read into carried (TEMPLATE_RESOURCE_UNITS units)
// when the launcher carries one. False when it carries a template resource
// it cannot use; the text returned then is what the expansion message shows.
bool pickUnpackTemplate(char16_t* carried, const char16_t** pathTemplate);
