/*
 * Builds the launcher's payload resource by streaming entries through one Zstandard frame into a
 * sink. Names are checked and each source file's size and modification time noted before the first
 * byte goes out, because the frame is told its exact content size up front. Each entry is then fed
 * as header plus data: in-memory content directly, a small file from one read, a large one from a
 * CRC pass followed by a read on a second thread. A file that no longer matches its noted stamp,
 * size or CRC-32 aborts the run. The end marker closes the stream, the frame is finished, and the
 * trailer follows from the frame's final length.
 */
#include "payload_writer.h"

#include "../text/display_text.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameProgression: how far the workers are
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "../../payload/build_record_format.h"
#include "../../payload/crc.h"
#include "../../payload/entry_layout.h"
#include "../../payload/entry_name.h"
#include "../../payload/payload_format.h"


namespace quorlin {

static std::string describe(const std::u16string& name) { return "'" + escapeName(name) + "'"; }

// Each fault of an entry name, worded once.
static std::string entryNameFaultText(const std::u16string& name, NameFault fault) {
    // The last two cases give an empty text. checkName filters out NAME_FAULT_NONE before it asks
    // for a text, so a new fault needs a case here or its error would carry no words.
    switch (fault) {
    case NAME_FAULT_EMPTY: return "an entry has an empty name";
    case NAME_FAULT_LAUNCHER_FILE:
        return "name " + describe(name) + " begins with \".quorlin-\", which the launcher keeps for its own files in "
               "the unpack directory";
    case NAME_FAULT_TOO_LONG:
        return "name " + describe(name) + " has " + std::to_string(name.size()) +
               " UTF-16 units; the launcher reads at most " + std::to_string(MAX_NAME_UNITS);
    case NAME_FAULT_DOT_COMPONENT: return "name " + describe(name) + " has an empty, '.' or '..' component";
    case NAME_FAULT_FORBIDDEN_UNIT:
        return "name " + describe(name) + " holds a character that Windows does not allow in names";
    case NAME_FAULT_TRAILING_DOT_OR_SPACE:
        return "name " + describe(name) + " has a component ending in a space or a dot, which Windows drops";
    case NAME_FAULT_DEVICE: return "name " + describe(name) + " uses a name that Windows reserves for a device";
    case NAME_FAULT_DOTS_AND_SPACES:  // a folder name's fault only
    case NAME_FAULT_NONE: break;
    }
    return "";
}

static void checkName(const std::u16string& name) {
    NameFault fault = entryNameFault(name.c_str(), name.size());
    if (fault != NAME_FAULT_NONE) throw PackError(entryNameFaultText(name, fault));
}

// Stops at the first fault, in entry order. The map's key is the case-folded name and its value
// points at the name as given, so that "Readme.txt" followed by "README.TXT" is reported with both
// spellings. The pointers stay valid because entries is not changed during the loop.
void checkEntryNames(const std::vector<PackEntry>& entries) {
    std::unordered_map<std::u16string, const std::u16string*> seen;
    for (const PackEntry& entry : entries) {
        checkName(entry.name);
        auto [where, added] = seen.emplace(foldCase(entry.name), &entry.name);
        if (!added) {
            throw PackError("names " + describe(*where->second) + " and " + describe(entry.name) +
                            " are the same file on Windows, where case is ignored");
        }
    }
}

// Lowest byte first: value 0x0102 with bytes = 4 appends 02 01 00 00. bytes must not exceed 8,
// since a shift by 64 or more is undefined for a uint64_t.
static void appendLittleEndian(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out += (char)((value >> (8 * i)) & 0xFF);
}

// Takes the CRC-32 already in its stored form and writes it as it stands; entryHeader is the
// variant for a freshly computed one, which it first passes through crcAsStored.
std::string encodedEntryHeader(const std::u16string& name, uint64_t size, uint32_t storedCrc) {
    std::string header(entryHeaderSize(name.size()), '\0');
    encodeEntryHeader((uint8_t*)header.data(), name.data(), name.size(), size, storedCrc);
    return header;
}

static std::string entryHeader(const std::u16string& name, uint64_t size, uint32_t crc) {
    return encodedEntryHeader(name, size, crcAsStored(crc));
}

static uint32_t crcOf(const std::string& data) {
    return crcOfBytes(0, data.data(), data.size());
}

// Each entry must have its data set: value() throws std::bad_optional_access for one that names a
// source file. Names are not checked here.
std::string encodePayloadStream(const std::vector<PackEntry>& entries) {
    std::string stream;
    for (const PackEntry& entry : entries) {
        const std::string& data = entry.data.value();
        stream += entryHeader(entry.name, data.size(), crcOf(data));
        stream += data;
    }
    stream += std::string(ENTRY_END_MARKER_SIZE, '\0');
    return stream;
}

struct CompressorDeleter {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// Streams bytes into one frame, handing the compressed output to a sink as
// it comes; the compressor's own buffers bound the memory.
class FrameWriter {
public:
    using Progress = std::function<void(uint64_t consumed)>;
    // Sets the compressor up without writing to the sink, so the caller can still pledge a content
    // size. The sink is held by reference and must outlive the writer.
    FrameWriter(const PackOptions& options, ByteSink& out, Progress progress = {})
        : out_(out), progress_(std::move(progress)), context_(ZSTD_createCCtx()) {
        if (!context_) throw PackError("out of memory creating the compressor");
        // Capped even if the caller asks for more, so the frame never declares a window above
        // PAYLOAD_MAX_WINDOW_LOG.
        unsigned windowLog = std::min(options.windowLog, PAYLOAD_MAX_WINDOW_LOG);
        check(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, options.level));
        check(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_windowLog, (int)windowLog));
        check(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_enableLongDistanceMatching, 1));
        check(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_checksumFlag, options.contentChecksum ? 1 : 0));
        if (options.threads > 0) {
            // A zstd built without multithreading rejects a worker count above 0, hence the
            // message of its own in place of zstd's general one.
            size_t result = ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_nbWorkers, options.threads);
            if (ZSTD_isError(result)) throw PackError("this build of zstd cannot compress with worker threads");
        }
        buffer_.resize(ZSTD_CStreamOutSize());
    }
    // Must come before the first write. zstd holds the frame to the pledge: if the bytes fed add
    // up to another size, compression fails with an error.
    void setContentSize(uint64_t size) { check(ZSTD_CCtx_setPledgedSrcSize(context_.get(), size)); }
    void write(const void* data, size_t size) { run(data, size, ZSTD_e_continue); }
    void finish() { run(nullptr, 0, ZSTD_e_end); }
    // Counts compressed bytes already passed to the sink. The compressor may still hold some back
    // after write, so this and lastFour are final only after finish.
    uint64_t written() const { return written_; }
    // The frame's last four bytes: its content checksum when it has one.
    uint32_t lastFour() const { return last_; }

private:
    static void check(size_t result) {
        if (ZSTD_isError(result)) throw PackError(std::string("zstd: ") + ZSTD_getErrorName(result));
    }
    // Hands over the output buffer as often as needed. While continuing, the call ends once the
    // input is consumed, even if its compressed form is still inside zstd; when ending, it repeats
    // until zstd reports nothing left to flush.
    void run(const void* data, size_t size, ZSTD_EndDirective mode) {
        ZSTD_inBuffer input = {data, size, 0};
        for (;;) {
            ZSTD_outBuffer output = {buffer_.data(), buffer_.size(), 0};
            size_t remaining = ZSTD_compressStream2(context_.get(), &output, &input, mode);
            check(remaining);
            if (output.pos > 0) {
                out_.write(buffer_.data(), output.pos);
                written_ += output.pos;
                // Shifts the newest bytes in from the top, so last_ holds the latest four read as
                // little-endian: 11 22 33 44 gives 0x44332211. Since last_ survives between
                // rounds, the result is the same when those four bytes arrive split, say three and
                // then one.
                for (size_t i = output.pos > 4 ? output.pos - 4 : 0; i < output.pos; i++) {
                    last_ = last_ >> 8 | (uint32_t)(uint8_t)buffer_[i] << 24;
                }
            }
            if (progress_) progress_(ZSTD_getFrameProgression(context_.get()).consumed);
            bool done = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
            if (done) return;
        }
    }
    ByteSink& out_;
    Progress progress_;
    std::unique_ptr<ZSTD_CCtx, CompressorDeleter> context_;
    std::vector<char> buffer_;
    uint64_t written_ = 0;
    uint32_t last_ = 0;
};

// Pledges the exact size before writing, which lets zstd choose a window that suits a short
// content. No workers are used, as threads keeps its default of 0.
std::string compressFrame(const std::string& content, int level, unsigned windowLog, bool contentChecksum) {
    StringSink frame;
    PackOptions options;
    options.level = level;
    options.windowLog = windowLog;
    options.contentChecksum = contentChecksum;
    FrameWriter writer(options, frame);
    writer.setContentSize(content.size());
    writer.write(content.data(), content.size());
    writer.finish();
    return std::move(frame.bytes);
}

// The trailer of a resource whose header and frame take `before` bytes.
static std::string payloadTrailer(uint64_t before) {
    std::string trailer;
    // With before = 103, the four zero bytes take offsets 103 to 106 and the next field starts at
    // 107, which is the value it holds. The trailer is 12 bytes long in every case.
    appendLittleEndian(trailer, 0, 4);
    appendLittleEndian(trailer, before + 4, 8);  // the offset of this field itself
    return trailer;
}

std::string wrapPayloadResource(const std::string& frame) {
    std::string resource(PAYLOAD_HEADER, PAYLOAD_HEADER + sizeof PAYLOAD_HEADER);
    resource += frame;
    return resource + payloadTrailer(resource.size());
}

constexpr size_t READ_CHUNK = 1 << 20;

// What tells that a file changed while it was packed: a rewrite in place
// keeps the size but moves the modification time.
struct FileStamp {
    uint64_t size;
    std::filesystem::file_time_type modified;
    bool operator==(const FileStamp&) const = default;
};

// The modification time is asked for only if the size was read, so the first error is the one
// reported and is not overwritten by a later success.
static FileStamp stampOf(const std::filesystem::path& path) {
    std::error_code error;
    FileStamp stamp{std::filesystem::file_size(path, error), {}};
    if (!error) stamp.modified = std::filesystem::last_write_time(path, error);
    if (error) throw PackError("cannot read " + displayPath(path) + ": " + error.message());
    return stamp;
}

[[noreturn]] static void changedWhilePacked(const PackEntry& entry) {
    throw PackError(displayPath(entry.source) + " changed while it was packed; nothing was written (pack it again "
                    "once nothing writes to it)");
}

static std::ifstream openSource(const PackEntry& entry) {
    std::ifstream in(entry.source, std::ios::binary);
    if (!in) throw PackError("cannot read " + displayPath(entry.source) + ": " + strerror(errno));
    return in;
}

// Reads size bytes through chunk, handing each piece to use; the file must
// hold exactly size bytes. Given a block's offset, reads that block alone.
template <typename Use>
static void readChunks(const PackEntry& entry, uint64_t size, std::vector<char>& chunk, Use use,
                       std::optional<uint64_t> block = std::nullopt) {
    uint64_t offset = block.value_or(0);
    std::ifstream in = openSource(entry);
    if (offset > 0) in.seekg((std::streamoff)offset);
    for (uint64_t done = 0; done < size;) {
        // Never asks for more than is left: 2.5 MiB through a 1 MiB chunk is read as 1, 1 and 0.5
        // MiB.
        in.read(chunk.data(), (std::streamsize)std::min<uint64_t>(chunk.size(), size - done));
        std::streamsize got = in.gcount();
        if (in.bad()) throw PackError("cannot read " + displayPath(entry.source));
        // Nothing read although bytes are still due means that the file has become shorter. A
        // partly filled read is still passed on; the stream has then hit its end, so the following
        // read gives 0 and lands here.
        if (got <= 0) changedWhilePacked(entry);
        use(chunk.data(), (size_t)got);
        done += (uint64_t)got;
    }
    // One byte beyond size means the file has grown. A single block skips this test, since more
    // data normally follows it.
    if (!block && in.peek() != std::ifstream::traits_type::eof()) changedWhilePacked(entry);
}

// The CRC-32 of a large file, summed on two threads in blocks taken in turn
// and combined in order (the header needs it before the compressor may start
// on the data); the second read, which feeds the compressor, checks the end.
static uint32_t firstReadCrc(const PackEntry& entry, uint64_t size, std::vector<char>& chunk, uint64_t block) {
    // Rounds up, so the last block may be short: 150 MiB in blocks of 64 MiB makes 3 blocks of 64,
    // 64 and 22 MiB. This thread sums blocks 0 and 2, the other one block 1.
    size_t blocks = (size_t)((size + block - 1) / block);
    std::vector<uint32_t> crcs(blocks);
    auto sum = [&](size_t first, std::vector<char>& buffer) {
        for (size_t i = first; i < blocks; i += 2) {
            uint32_t crc = 0;
            uint64_t length = std::min(block, size - i * block);
            readChunks(
                entry, length, buffer,
                [&](const char* data, size_t count) { crc = crcOfBytes(crc, data, count); }, i * block);
            crcs[i] = crc;
        }
    };
    // The two threads read at the same time, so each needs a buffer of its own. In crcs they write
    // to different elements and need no lock.
    std::vector<char> otherChunk(chunk.size());
    std::exception_ptr failure;
    std::thread other([&] {
        try {
            sum(1, otherChunk);
        } catch (...) {
            // An exception that left the thread's function would end the program, so it is kept
            // and rethrown by the caller after the join.
            failure = std::current_exception();
        }
    });
    try {
        sum(0, chunk);
    } catch (...) {
        // Destroying a thread that is still joinable terminates the program, and the other thread
        // uses this function's locals; both require the join before the exception goes on.
        other.join();
        throw;
    }
    other.join();
    if (failure) std::rethrow_exception(failure);
    uint32_t crc = 0;
    // A joined CRC-32 depends on the order and on the length of each appended block, so the blocks
    // are taken in file order with the same length formula as in sum.
    for (size_t i = 0; i < blocks; i++) crc = crcOfJoined(crc, crcs[i], std::min(block, size - i * block));
    return crc;
}

// The second read of a large file, on a thread of its own a few chunks ahead
// of the compressor, its CRC-32 summed on the way: the compressor is fed
// while the next chunks are read and summed.
class ReadAhead {
public:
    // The thread keeps a reference to entry, which must outlive this object. It starts in the
    // constructor's body, when the other members are ready for it.
    ReadAhead(const PackEntry& entry, uint64_t size) : slots_(SLOTS, std::vector<char>(READ_CHUNK)), sizes_(SLOTS) {
        thread_ = std::thread([this, &entry, size] {
            try {
                read(entry, size);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                failure_ = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            changed_.notify_all();
        });
    }
    // Also runs when the compressor or sink throws midway. stop_ wakes a reader waiting for a free
    // slot; one that is busy reading finishes its current chunk and then sees the flag.
    ~ReadAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // The next chunk, valid until the next call; empty at the end. Throws
    // what the reading threw.
    std::string_view next() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Asking for the next chunk is what gives the previous one back, and only then may the
        // reader overwrite its slot.
        if (handedOut_) {
            released_++;
            handedOut_ = false;
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return taken_ < produced_ || done_; });
        // A failure takes precedence over chunks still queued, so those are dropped and the caller
        // learns of it at once.
        if (failure_) std::rethrow_exception(failure_);
        if (taken_ == produced_) return {};
        size_t slot = taken_++ % SLOTS;
        handedOut_ = true;
        return {slots_[slot].data(), sizes_[slot]};
    }
    // Read this only after next() has returned an empty view: by then the reader has set done_
    // under the mutex and no longer touches crc_.
    uint32_t crc() const { return crc_; }

private:
    static constexpr size_t SLOTS = 4;
    void read(const PackEntry& entry, uint64_t size) {
        std::ifstream in = openSource(entry);
        for (uint64_t done = 0; done < size;) {
            size_t slot;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The counters only grow, with released_ <= taken_ <= produced_ <= released_ +
                // SLOTS. With 5 produced and 2 released, chunk 5 goes into slot 5 % 4 = 1, free
                // since chunk 1 was given back; at 6 produced the reader waits for a third
                // release.
                changed_.wait(lock, [&] { return produced_ - released_ < SLOTS || stop_; });
                if (stop_) return;
                slot = produced_ % SLOTS;
            }
            // Reads and sums without the lock, so next() is not held up by the disk. Nobody else
            // looks at this slot until produced_ is raised below.
            in.read(slots_[slot].data(), (std::streamsize)std::min<uint64_t>(READ_CHUNK, size - done));
            std::streamsize got = in.gcount();
            if (in.bad()) throw PackError("cannot read " + displayPath(entry.source));
            if (got <= 0) changedWhilePacked(entry);
            crc_ = crcOfBytes(crc_, slots_[slot].data(), (size_t)got);
            done += (uint64_t)got;
            std::lock_guard<std::mutex> lock(mutex_);
            sizes_[slot] = (size_t)got;
            produced_++;
            changed_.notify_all();
        }
        if (in.peek() != std::ifstream::traits_type::eof()) changedWhilePacked(entry);
    }
    std::vector<std::vector<char>> slots_;
    std::vector<size_t> sizes_;
    uint32_t crc_ = 0;  // the reading thread's until done
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t produced_ = 0, taken_ = 0, released_ = 0;
    bool handedOut_ = false, done_ = false, stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

// If this throws, out may already hold part of a resource and written some of the entries, so the
// caller must discard both.
PayloadWritten writePayload(const std::vector<PackEntry>& entries, const PackOptions& options, ByteSink& out,
                            std::vector<EntryInfo>* written) {
    checkEntryNames(entries);
    std::vector<FileStamp> stamps;
    uint64_t totalData = 0;
    uint64_t streamSize = 2;
    for (const PackEntry& entry : entries) {
        // In-memory content gets an empty time, as its stamp serves for the size alone and is
        // never compared again.
        FileStamp stamp = entry.data ? FileStamp{entry.data->size(), {}} : stampOf(entry.source);
        stamps.push_back(stamp);
        totalData += stamp.size;
        // Has to equal what feed passes on, or zstd refuses the frame: the starting 2 is the end
        // marker, and 2 * (units + 1) + 12 the entry header's size. One entry with a 5-unit name
        // and 100 bytes of data gives 2 + 12 + 12 + 100 = 126.
        streamSize += 2 * (entry.name.size() + 1) + 12 + stamp.size;
    }

    PackProgress progress = {totalData, 0, entries.size(), 0, streamSize};
    out.write((const char*)PAYLOAD_HEADER, sizeof PAYLOAD_HEADER);
    // The compressor is asked how far it is only for someone to tell.
    FrameWriter writer(options, out, !options.progress ? FrameWriter::Progress() : [&](uint64_t consumed) {
        progress.streamCompressed = consumed;
        options.progress(progress);
    });
    writer.setContentSize(streamSize);  // lets a small payload declare a small window
    // The stream's bytes go to the compressor through here.
    auto feed = [&](const char* data, size_t size) {
        // Sees entry headers, data and the end marker, but not the resource's own header and
        // trailer, which go straight to out.
        if (options.onStream) options.onStream(data, size);
        writer.write(data, size);
    };
    std::vector<char> chunk(READ_CHUNK);
    std::string whole;
    for (size_t i = 0; i < entries.size(); i++) {
        const PackEntry& entry = entries[i];
        uint64_t size = stamps[i].size;
        auto record = [&](uint32_t crc) {
            // The index entry carries the CRC-32 in its stored form, the same value that
            // entryHeader puts into the stream.
            if (written) written->push_back({entry.name, size, crcAsStored(crc)});
        };
        if (entry.data) {
            uint32_t crc = crcOf(*entry.data);
            std::string header = entryHeader(entry.name, size, crc);
            record(crc);
            feed(header.data(), header.size());
            feed(entry.data->data(), entry.data->size());
        } else if (size <= options.wholeFileLimit) {
            // One read: the CRC-32 in the header is that of the very bytes stored.
            whole.resize(size);
            size_t at = 0;
            readChunks(entry, size, chunk, [&](const char* data, size_t count) {
                memcpy(whole.data() + at, data, count);
                at += count;
            });
            if (options.afterFirstRead) options.afterFirstRead(entry);
            // Catches a rewrite that kept the size, which readChunks cannot notice. It runs before
            // anything of this entry is fed.
            if (stampOf(entry.source) != stamps[i]) changedWhilePacked(entry);
            uint32_t crc = crcOf(whole);
            std::string header = entryHeader(entry.name, size, crc);
            record(crc);
            feed(header.data(), header.size());
            feed(whole.data(), whole.size());
        } else {
            // Too large to hold: the header needs the CRC-32 before the data,
            // so a first read computes it and the second, which feeds the
            // compressor, must give the same one.
            uint32_t first = firstReadCrc(entry, size, chunk, options.crcBlockSize);
            if (options.afterFirstRead) options.afterFirstRead(entry);
            std::string header = entryHeader(entry.name, size, first);
            record(first);
            feed(header.data(), header.size());
            ReadAhead second(entry, size);
            for (std::string_view data = second.next(); !data.empty(); data = second.next()) {
                feed(data.data(), data.size());
            }
            // Both sums are raw CRC-32s, compared before crcAsStored. The loop has ended, so the
            // reader is done and crc() is final. The entry's data has already been compressed by
            // now, so a mismatch can only abandon the whole payload.
            if (second.crc() != first || stampOf(entry.source) != stamps[i]) changedWhilePacked(entry);
        }
        progress.filesDone = i + 1;
    }
    feed("\0\0", ENTRY_END_MARKER_SIZE);
    writer.finish();
    // Valid only after finish, which flushes the rest of the frame; the trailer's offset is
    // computed from it.
    uint64_t before = sizeof PAYLOAD_HEADER + writer.written();
    std::string trailer = payloadTrailer(before);
    out.write(trailer.data(), trailer.size());
    PayloadWritten result;
    result.size = before + trailer.size();
    // Without the checksum flag the last four bytes are ordinary frame data, so the field stays
    // empty.
    if (options.contentChecksum) result.contentChecksum = writer.lastFour();
    result.totals = progress;
    if (options.progress) options.progress(progress);
    return result;
}

std::string writePayload(const std::vector<PackEntry>& entries, const PackOptions& options,
                         std::vector<EntryInfo>* written) {
    StringSink out;
    writePayload(entries, options, out, written);
    return std::move(out.bytes);
}

}  // namespace quorlin
