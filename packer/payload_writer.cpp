/*
 * Turns a list of entries, held in memory or read from disk, into the bytes of a payload resource.
 * writePayload checks the names, adds up the exact stream length, and then feeds headers and data
 * through one zstd frame, which wrapPayloadResource encloses. encodePayloadStream lays out the
 * same stream uncompressed for entries in memory, and compressFrame makes a frame from a ready
 * string. Both stream paths share entryHeader, so a change of layout there must be matched in the
 * lengths writePayload works out by hand. Failures found here are thrown as PackError.
 */
#include "payload_writer.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <locale>
#include <memory>
#include <unordered_map>

#include "../payload/entry_name.h"
#include "../payload/payload_format.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorlin {

// Zero is stored as 1, so code that compares a computed CRC with a stored one has to apply this
// same mapping first.
uint32_t storedCrc(uint32_t crc) { return crc == 0 ? 1 : crc; }

std::string toUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t point = text[i];
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // A surrogate pair becomes one code point, and ++i consumes its second half: D83D DE00
            // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (point >= 0xD800 && point < 0xE000) {
            // A surrogate without its partner has no UTF-8 form, so the replacement character
            // stands in for it.
            point = 0xFFFD;
        }
        if (point < 0x80) {
            out += (char)point;
        } else if (point < 0x800) {
            out += (char)(0xC0 | (point >> 6));
            out += (char)(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            out += (char)(0xE0 | (point >> 12));
            out += (char)(0x80 | ((point >> 6) & 0x3F));
            out += (char)(0x80 | (point & 0x3F));
        } else {
            out += (char)(0xF0 | (point >> 18));
            out += (char)(0x80 | ((point >> 12) & 0x3F));
            out += (char)(0x80 | ((point >> 6) & 0x3F));
            out += (char)(0x80 | (point & 0x3F));
        }
    }
    return out;
}

std::u16string toUtf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t point = (unsigned char)text[i++];
        int more = point >= 0xF0 ? 3 : point >= 0xE0 ? 2 : point >= 0xC0 ? 1 : 0;
        // Drops the length bits of the lead byte: with two bytes to follow the mask is 0x0F, so E2
        // 82 AC starts from 2 and ends as 0x20AC.
        if (more > 0) point &= 0x3Fu >> more;
        // Stops early at the end of the text or at a byte that is no continuation; that byte is
        // then decoded as the start of the next character.
        for (; more > 0 && i < text.size() && ((unsigned char)text[i] & 0xC0) == 0x80; more--) {
            point = (point << 6) | ((unsigned char)text[i++] & 0x3F);
        }
        // Reverses the pairing in toUtf8: 0x1F600 leaves 0xF600, whose upper bits give D83D and
        // whose low ten bits give DE00.
        if (point >= 0x10000) {
            point -= 0x10000;
            out += (char16_t)(0xD800 + (point >> 10));
            out += (char16_t)(0xDC00 + (point & 0x3FF));
        } else {
            out += (char16_t)point;
        }
    }
    return out;
}

// Goes through UTF-16 rather than path.string(), which on Windows would convert to the ANSI code
// page.
std::string displayPath(const std::filesystem::path& path) { return toUtf8(path.u16string()); }

std::filesystem::path pathFromUtf8(const std::string& text) { return std::filesystem::path(toUtf16(text)); }

// Case folding as Windows compares names: upper case of each unit.
static std::u16string foldCase(const std::u16string& name) {
    std::u16string folded = name;
#ifdef _WIN32
    if (!folded.empty()) CharUpperBuffW((wchar_t*)folded.data(), (DWORD)folded.size());
#else
    // Built once, on first use. A system without C.UTF-8 makes the constructor throw, and the
    // classic locale takes over, which promises folding for basic letters only.
    static const std::locale unicode = [] {
        try {
            return std::locale("C.UTF-8");
        } catch (const std::runtime_error&) {
            return std::locale::classic();
        }
    }();
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(unicode);
    for (char16_t& unit : folded) {
        // Surrogates are halves of a character and have no case of their own, so they are compared
        // as they stand.
        if (unit < 0xD800 || unit >= 0xE000) unit = (char16_t)ctype.toupper((wchar_t)unit);
    }
#endif
    return folded;
}

static std::string describe(const std::u16string& name) { return "'" + toUtf8(name) + "'"; }

// Accepts a relative path with backslashes between its components and throws PackError at the
// first rule broken.
static void checkName(const std::u16string& name) {
    if (name.empty()) throw PackError("an entry has an empty name");
    if (name.size() > MAX_NAME_UNITS) {
        throw PackError("name " + describe(name) + " has " + std::to_string(name.size()) +
                        " UTF-16 units; the launcher reads at most " + std::to_string(MAX_NAME_UNITS));
    }
    size_t start = 0;
    // The bound includes size() so that a trailing backslash is caught: "a\" yields "a", then an
    // empty component at position 2.
    while (start <= name.size()) {
        size_t end = std::min(name.find(u'\\', start), name.size());
        std::u16string component = name.substr(start, end - start);
        // Empty covers a leading, doubled or trailing backslash, and ".." would lead out of the
        // folder the name is relative to.
        if (component.empty() || component == u"." || component == u"..") {
            throw PackError("name " + describe(name) + " has an empty, '.' or '..' component");
        }
        for (char16_t unit : component) {
            // Units below 32 include NUL, which would end the name early in the entry header.
            // Refusing the colon also rules out drive prefixes.
            if (unit < 32 || std::u16string_view(u"<>:\"/|?*").find(unit) != std::u16string_view::npos) {
                throw PackError("name " + describe(name) + " holds a character that Windows does not allow in names");
            }
        }
        // back() is valid here because empty components were refused above.
        if (component.back() == u' ' || component.back() == u'.') {
            throw PackError("name " + describe(name) + " has a component ending in a space or a dot, which Windows drops");
        }
        if (isDeviceComponent(component.data(), component.size())) {
            throw PackError("name " + describe(name) + " uses a name that Windows reserves for a device");
        }
        start = end + 1;
    }
}

void checkEntryNames(const std::vector<PackEntry>& entries) {
    std::unordered_map<std::u16string, const std::u16string*> seen;
    for (const PackEntry& entry : entries) {
        checkName(entry.name);
        // The key is the folded name and the value points at the original spelling in entries, so
        // the message can show both: "Data\A.txt" and "data\a.TXT" share one key.
        auto [where, added] = seen.emplace(foldCase(entry.name), &entry.name);
        if (!added) {
            throw PackError("names " + describe(*where->second) + " and " + describe(entry.name) +
                            " are the same file on Windows, where case is ignored");
        }
    }
}

// Shifts instead of copying memory, so the result does not depend on the byte order of the
// machine: 0x0102 in two bytes is 02 01.
static void appendLittleEndian(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out += (char)((value >> (8 * i)) & 0xFF);
}

// The name in UTF-16 with a zero unit after it, eight bytes of size and four of CRC, which makes 2
// * (units + 1) + 12 bytes: 24 for "a.txt".
static std::string entryHeader(const std::u16string& name, uint64_t size, uint32_t crc) {
    std::string header;
    for (char16_t unit : name) appendLittleEndian(header, unit, 2);
    appendLittleEndian(header, 0, 2);
    appendLittleEndian(header, size, 8);
    appendLittleEndian(header, storedCrc(crc), 4);
    return header;
}

static uint32_t crcOf(const std::string& data) {
    return (uint32_t)crc32_z(0, (const Bytef*)data.data(), data.size());
}

// Works on entries that carry their data; value() throws for one that only names a source file.
// Names are not checked here.
std::string encodePayloadStream(const std::vector<PackEntry>& entries) {
    std::string stream;
    for (const PackEntry& entry : entries) {
        const std::string& data = entry.data.value();
        stream += entryHeader(entry.name, data.size(), crcOf(data));
        stream += data;
    }
    // A zero unit where the next name would start marks the end, which is why checkName must
    // refuse empty names.
    stream += std::string(2, '\0');
    return stream;
}

struct CompressorDeleter {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// Streams bytes into one frame, appending the compressed output to a string.
class FrameWriter {
public:
    // Keeps a reference to out, which must outlive the writer. The window is capped at
    // PAYLOAD_MAX_WINDOW_LOG whatever the options ask for.
    FrameWriter(const PackOptions& options, std::string& out) : out_(out), context_(ZSTD_createCCtx()) {
        if (!context_) throw PackError("out of memory creating the compressor");
        unsigned windowLog = std::min(options.windowLog, PAYLOAD_MAX_WINDOW_LOG);
        check(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, options.level));
        check(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_windowLog, (int)windowLog));
        check(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_enableLongDistanceMatching, 1));
        // A zstd library built without threading rejects this parameter, so the failure gets a
        // message of its own.
        if (options.threads > 0) {
            size_t result = ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_nbWorkers, options.threads);
            if (ZSTD_isError(result)) throw PackError("this build of zstd cannot compress with worker threads");
        }
        buffer_.resize(ZSTD_CStreamOutSize());
    }
    // Must be called before the first write. zstd holds the caller to the number and reports an
    // error if the bytes written differ from it.
    void setContentSize(uint64_t size) { check(ZSTD_CCtx_setPledgedSrcSize(context_.get(), size)); }
    void write(const void* data, size_t size) { run(data, size, ZSTD_e_continue); }
    void finish() { run(nullptr, 0, ZSTD_e_end); }

private:
    static void check(size_t result) {
        if (ZSTD_isError(result)) throw PackError(std::string("zstd: ") + ZSTD_getErrorName(result));
    }
    // The input keeps its position across turns, while the output buffer is emptied into out_ and
    // reused on each one.
    void run(const void* data, size_t size, ZSTD_EndDirective mode) {
        ZSTD_inBuffer input = {data, size, 0};
        for (;;) {
            ZSTD_outBuffer output = {buffer_.data(), buffer_.size(), 0};
            size_t remaining = ZSTD_compressStream2(context_.get(), &output, &input, mode);
            check(remaining);
            out_.append(buffer_.data(), output.pos);
            // While writing, consumed input is enough, though zstd may still hold bytes back; when
            // ending, only a remaining of 0 says the whole frame has been flushed.
            bool done = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
            if (done) return;
        }
    }
    std::string& out_;
    std::unique_ptr<ZSTD_CCtx, CompressorDeleter> context_;
    std::vector<char> buffer_;
};

std::string compressFrame(const std::string& content, int level, unsigned windowLog) {
    std::string frame;
    PackOptions options;
    options.level = level;
    options.windowLog = windowLog;
    FrameWriter writer(options, frame);
    writer.setContentSize(content.size());
    writer.write(content.data(), content.size());
    writer.finish();
    return frame;
}

// With header and frame at 1000 bytes together, the zero bytes bring the size to 1004; that number
// is written last and the resource ends at 1012.
std::string wrapPayloadResource(const std::string& frame) {
    std::string resource(PAYLOAD_HEADER, PAYLOAD_HEADER + sizeof PAYLOAD_HEADER);
    resource += frame;
    appendLittleEndian(resource, 0, 4);
    appendLittleEndian(resource, resource.size(), 8);  // the offset of this field itself
    return resource;
}

constexpr size_t READ_CHUNK = 1 << 20;

static std::ifstream openSource(const PackEntry& entry) {
    // Binary mode, since newline translation on Windows would alter the data and its length.
    std::ifstream in(entry.source, std::ios::binary);
    if (!in) throw PackError("cannot read " + displayPath(entry.source));
    return in;
}

// The CRC precedes the data in the stream, so a file is read twice: once for
// its CRC-32, once into the frame. Memory stays bounded by one chunk whatever
// the file's size; the second read comes from the system's cache.
static uint32_t crcOfFile(const PackEntry& entry, uint64_t& size, std::vector<char>& chunk) {
    std::ifstream in = openSource(entry);
    uLong crc = crc32(0, nullptr, 0);
    size = 0;
    while (in) {
        // The last read usually comes up short and sets the fail state, so the bytes are counted
        // through gcount before the loop condition is tested again.
        in.read(chunk.data(), (std::streamsize)chunk.size());
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        crc = crc32_z(crc, (const Bytef*)chunk.data(), (size_t)got);
        size += (uint64_t)got;
    }
    // Reaching the end of the file does not set bad(); a real read error does.
    if (in.bad()) throw PackError("cannot read " + displayPath(entry.source));
    return (uint32_t)crc;
}

// Names are checked before any file is opened. The sizes measured first are binding, because their
// sum is declared to zstd before any data is written.
std::string writePayload(const std::vector<PackEntry>& entries, const PackOptions& options) {
    checkEntryNames(entries);
    std::vector<uint64_t> sizes;
    uint64_t totalData = 0;
    // Starts at 2 for the end marker. An entry "a.txt" of 100 bytes adds 12 + 12 + 100, so alone
    // it makes a stream of 126.
    uint64_t streamSize = 2;
    for (const PackEntry& entry : entries) {
        uint64_t size = entry.data ? entry.data->size() : std::filesystem::file_size(entry.source);
        sizes.push_back(size);
        totalData += size;
        streamSize += 2 * (entry.name.size() + 1) + 12 + size;
    }

    std::string frame;
    FrameWriter writer(options, frame);
    writer.setContentSize(streamSize);  // lets a small payload declare a small window
    std::vector<char> chunk(READ_CHUNK);
    PackProgress progress = {0, totalData, 0, entries.size()};
    for (size_t i = 0; i < entries.size(); i++) {
        const PackEntry& entry = entries[i];
        if (entry.data) {
            writer.write(entryHeader(entry.name, entry.data->size(), crcOf(*entry.data)).data(),
                         2 * (entry.name.size() + 1) + 12);
            writer.write(entry.data->data(), entry.data->size());
            progress.bytesDone += entry.data->size();
        } else {
            uint64_t size = 0;
            uint32_t crc = crcOfFile(entry, size, chunk);
            // A different length would contradict the size already declared for the stream.
            if (size != sizes[i]) throw PackError(displayPath(entry.source) + " changed while it was packed");
            std::string header = entryHeader(entry.name, size, crc);
            writer.write(header.data(), header.size());
            std::ifstream in = openSource(entry);
            uint64_t written = 0;
            while (written < size) {
                // Reads no further than the size in the header, so bytes appended to the file
                // meanwhile stay out of the stream.
                in.read(chunk.data(), (std::streamsize)std::min<uint64_t>(chunk.size(), size - written));
                std::streamsize got = in.gcount();
                if (got <= 0) throw PackError(displayPath(entry.source) + " changed while it was packed");
                writer.write(chunk.data(), (size_t)got);
                written += (uint64_t)got;
                progress.bytesDone += (uint64_t)got;
                if (options.progress) options.progress(progress);
            }
        }
        progress.filesDone = i + 1;
        // Called once more per entry after filesDone goes up; for empty files and data in memory
        // this is the only report.
        if (options.progress) options.progress(progress);
    }
    writer.write("\0\0", 2);
    // Has to precede the wrapping, as zstd may hold back compressed bytes until the frame is
    // ended.
    writer.finish();
    return wrapPayloadResource(frame);
}

}  // namespace quorlin
