#include "unpack_progress.h"

#include "../os/os.h"

void noteFileToWrite(UnpackProgress* progress) {
    if (progress->firstWriteSeen) return;
    progress->firstWriteSeen = 1;  // the file thread is the only one that writes it
    if (progress->onFirstWrite != nullptr) progress->onFirstWrite(progress->firstWriteContext);
}

void noteBytesDone(UnpackProgress* progress, uint64_t bytes) { osAtomicAdd64(&progress->done, bytes); }

bool unpackCancelled(UnpackProgress* progress) { return osAtomicLoad(&progress->cancel) != 0; }
