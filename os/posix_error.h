// The Linux seam's errors: errno as the seam's OsError (os.h).
#pragma once
#include "os.h"

OsError posixError(int error);
