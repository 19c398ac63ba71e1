// Makes the single executable for Linux: a copy of the prebuilt ELF launcher
// followed by the items the Windows launcher carries as resources, the same
// bytes (payload, unpack-directory template, fixed arguments, entry index,
// application resource, executable bits), and the directory and trailer of
// payload/carried_items.h. Nothing in the ELF image itself changes.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_image.h"
#include "output_file.h"
#include "payload_writer.h"

namespace quorlin {

// An ELF file, by its magic number.
bool isElfFile(std::string_view head);
// A program x86-64 Linux starts: a 64-bit little-endian ELF executable
// (fixed or position-independent) for x86-64.
bool isElfX64Program(std::string_view head);

// Throws PackError unless the file is an x86-64 ELF program or a script
// that names its interpreter ("#!"): what a Linux main program must be.
void checkLinuxMainProgram(const std::filesystem::path& file, std::string_view head);

// The launcher's own bytes of an ELF stub; one that already carries items is
// cut back to its ELF image (*replacedPayload then says so). Throws
// PackError for a stub that is no x86-64 ELF program.
std::string_view linuxLauncherBytes(std::string_view stub, bool* replacedPayload);

LauncherImage buildLinuxImage(const std::string& stub, const LauncherContent& content);
// As writeLauncher, for Linux: the launcher, then the payload as writePayload
// makes it, then the other items and the directory. Gives the same bytes as
// buildLinuxImage.
bool writeLinuxLauncher(OutputFile& out, const std::string& stub, LauncherContent content,
                        const std::function<StreamedPayload(ByteSink&)>& writePayload);

// The executable-bits record (payload/executable_bits.h) for the entries in
// payload order: set for the main program and each file whose owner may
// execute it (links followed, as the packing follows them).
std::string executableBitsRecord(const std::vector<PackEntry>& entries);

}  // namespace quorlin
