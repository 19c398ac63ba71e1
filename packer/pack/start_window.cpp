/*
 * Encodes the progress window's settings as UTF-16LE, a flag unit, the text and a closing NUL,
 * then reads them back with the payload's own reader so that unreadable settings fail the packing.
 */
#include "start_window.h"

#include "../../payload/carried_text.h"
#include "../text/display_text.h"
#include "../text/pack_error.h"

namespace quorlin {

std::optional<std::string> startWindowResource(bool off, const std::optional<std::u16string>& text) {
    if (!off && !text) return std::nullopt;
    std::u16string units(1, off ? START_WINDOW_OFF : 0);
    if (text) {
        if (text->find(u'\0') != std::u16string::npos) throw PackError("the progress text holds a NUL character");
        // One of the START_TEXT_UNITS is kept for the NUL, so a text of 511 units passes and one
        // of 512 is refused.
        if (text->size() >= START_TEXT_UNITS) {
            throw PackError("the progress text takes " + std::to_string(text->size()) + " UTF-16 units, over the " +
                            std::to_string(START_TEXT_UNITS - 1) + " the launcher shows");
        }
        units += *text;
    }
    units += u'\0';
    std::string bytes = utf16leBytes(units);
    StartWindowSettings settings;
    if (!readStartWindowResource((const uint8_t*)bytes.data(), bytes.size(), &settings)) {
        throw PackError("the progress window's settings cannot be read back");
    }
    return bytes;
}

}  // namespace quorlin
