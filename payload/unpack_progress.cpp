#include "unpack_progress.h"

#include "../os/os.h"

UnpackProgress unpackProgress;

void noteFileToWrite() {
    if (unpackProgress.firstWriteSeen) return;
    unpackProgress.firstWriteSeen = 1;  // the file thread is the only one that writes it
    if (unpackProgress.onFirstWrite != nullptr) unpackProgress.onFirstWrite();
}

void noteBytesDone(uint64_t bytes) { osAtomicAdd64(&unpackProgress.done, bytes); }

bool unpackCancelled() { return osAtomicLoad(&unpackProgress.cancel) != 0; }
