/*
 * Finds the execution level a manifest requests and can rewrite it without touching the
 * surrounding XML. readManifestRights runs expat once over the whole text; startElement collects
 * the result in a Reading passed as user data and, through attributeInTag, maps the decoded
 * attribute back to its raw bytes. withExecutionLevel then splices a new name into a copy at that
 * position. Problems in the manifest are recorded in the result and become exceptions only when a
 * rewrite is wanted.
 */
#include "manifest.h"

#include <expat.h>

#include <climits>

#include "../text/pack_error.h"

namespace quorlin {

namespace {

// Indexed by ExecutionLevel's numeric values in both directions, so the order here must match the
// enum's.
constexpr const char* LEVEL_NAMES[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

// Between a name's namespace and its local part in what expat reports; no
// namespace name holds it.
constexpr char NAMESPACE_SEPARATOR = '\x01';

std::string_view localName(const XML_Char* name) {
    std::string_view whole(name);
    size_t separator = whole.rfind(NAMESPACE_SEPARATOR);
    return separator == std::string_view::npos ? whole : whole.substr(separator + 1);
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of an attribute in the raw bytes of a start tag that expat has
// accepted: '<' name, then (space, name, '=', quoted value)*, then '/'? '>'.
// Each step is still bounded by the tag, so a tag the scan does not
// understand (one in another encoding) gives none rather than a wrong place.
std::optional<std::pair<size_t, size_t>> attributeInTag(std::string_view tag, std::string_view wanted) {
    if (tag.empty() || tag[0] != '<') return std::nullopt;
    size_t at = 1;
    while (at < tag.size() && !isXmlSpace(tag[at]) && tag[at] != '/' && tag[at] != '>') at++;
    for (;;) {
        while (at < tag.size() && isXmlSpace(tag[at])) at++;
        if (at >= tag.size() || tag[at] == '/' || tag[at] == '>') return std::nullopt;
        size_t nameAt = at;
        while (at < tag.size() && !isXmlSpace(tag[at]) && tag[at] != '=') at++;
        std::string_view name = tag.substr(nameAt, at - nameAt);
        while (at < tag.size() && isXmlSpace(tag[at])) at++;
        if (at >= tag.size() || tag[at] != '=') return std::nullopt;
        at++;
        while (at < tag.size() && isXmlSpace(tag[at])) at++;
        // In little-endian UTF-16 a zero byte follows the equals sign, so the scan of such a tag
        // stops here.
        if (at >= tag.size() || (tag[at] != '"' && tag[at] != '\'')) return std::nullopt;
        size_t valueAt = at + 1, end = tag.find(tag[at], valueAt);
        if (end == std::string_view::npos) return std::nullopt;
        // In the tag <r level="a"> the name spans bytes 3 to 7 and the value starts at byte 10, so
        // the result is (10, 1).
        if (name == wanted) return std::make_pair(valueAt, end - valueAt);
        at = end + 1;
    }
}

struct Reading {
    XML_Parser parser;
    std::string_view text;
    ManifestRights rights;
};

void noteFault(ManifestRights& rights, const std::string& fault) {
    // The first fault stays: a parse error further down does not replace a bad level already
    // found.
    if (rights.fault.empty()) rights.fault = fault;
}

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attributes) {
    Reading& reading = *static_cast<Reading*>(data);
    ManifestRights& rights = reading.rights;
    if (rights.present || localName(name) != "requestedExecutionLevel") return;
    rights.present = true;
    // Attributes without a prefix have no namespace: their names come bare.
    const XML_Char* level = nullptr;
    for (size_t i = 0; attributes[i]; i += 2) {
        std::string_view attribute(attributes[i]);
        if (attribute == "level") level = attributes[i + 1];
        if (attribute == "uiAccess") rights.uiAccess = std::string_view(attributes[i + 1]) == "true";
    }
    if (!level) {
        noteFault(rights, "its requestedExecutionLevel has no level");
        return;
    }
    std::optional<ExecutionLevel> known = executionLevelNamed(level);
    if (!known) {
        // The level keeps its AsInvoker default here, so a caller must look at fault before using
        // it.
        noteFault(rights, "its requestedExecutionLevel asks for the level '" + std::string(level) +
                              "', which is none of asInvoker, highestAvailable and requireAdministrator");
        return;
    }
    rights.level = *known;
    // Expat's position describes the current event, so it has to be read inside the handler. The
    // count is 0 for a tag that comes from an internal entity; the level is then known but
    // levelValue stays empty.
    XML_Index tagAt = XML_GetCurrentByteIndex(reading.parser);
    int tagSize = XML_GetCurrentByteCount(reading.parser);
    if (tagAt < 0 || tagSize <= 0 || (size_t)tagAt + (size_t)tagSize > reading.text.size()) return;
    if (auto value = attributeInTag(reading.text.substr((size_t)tagAt, (size_t)tagSize), "level")) {
        rights.levelValue = std::make_pair((size_t)tagAt + value->first, value->second);
    }
}

}  // namespace

const char* executionLevelName(ExecutionLevel level) { return LEVEL_NAMES[(int)level]; }

std::optional<ExecutionLevel> executionLevelNamed(std::string_view name) {
    for (int i = 0; i < 3; i++) {
        if (name == LEVEL_NAMES[i]) return (ExecutionLevel)i;
    }
    return std::nullopt;
}

std::vector<std::string> executionLevelNames() { return {std::begin(LEVEL_NAMES), std::end(LEVEL_NAMES)}; }

ManifestRights readManifestRights(std::string_view manifest) {
    Reading reading;
    reading.text = manifest;
    // XML_Parse takes its length as an int, so anything longer is turned away before the cast and
    // before there is a parser to free.
    if (manifest.size() > INT_MAX) {
        reading.rights.fault = "it is larger than a manifest can be";
        return reading.rights;
    }
    reading.parser = XML_ParserCreateNS(nullptr, NAMESPACE_SEPARATOR);
    if (!reading.parser) throw PackError("out of memory reading a manifest");
    XML_SetUserData(reading.parser, &reading);
    XML_SetStartElementHandler(reading.parser, startElement);
    // The single call is marked final, so an unclosed element or an empty manifest is an error
    // here. Expat counts columns from 0, hence the + 1.
    if (XML_Parse(reading.parser, manifest.data(), (int)manifest.size(), XML_TRUE) == XML_STATUS_ERROR) {
        noteFault(reading.rights, "line " + std::to_string(XML_GetCurrentLineNumber(reading.parser)) + ", column " +
                                      std::to_string(XML_GetCurrentColumnNumber(reading.parser) + 1) + ": " +
                                      XML_ErrorString(XML_GetErrorCode(reading.parser)));
    }
    XML_ParserFree(reading.parser);
    return reading.rights;
}

std::string withExecutionLevel(std::string_view manifest, ExecutionLevel level) {
    ManifestRights rights = readManifestRights(manifest);
    if (!rights.fault.empty()) throw PackError("it is not well formed (" + rights.fault + ")");
    if (!rights.present) {
        if (level == ExecutionLevel::AsInvoker) return std::string(manifest);
        throw PackError("it has no requestedExecutionLevel to set");
    }
    if (!rights.levelValue) throw PackError("its requestedExecutionLevel is not written in UTF-8");
    std::string changed(manifest);
    // The new name may differ in length: going from asInvoker to requireAdministrator adds 20 - 9
    // = 11 bytes. The offsets fit only the text they were read from, so a further change needs a
    // fresh read.
    changed.replace(rights.levelValue->first, rights.levelValue->second, executionLevelName(level));
    return changed;
}

}  // namespace quorlin
