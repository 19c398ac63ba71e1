/* Read before every C++ file of the Linux launcher's tree: the C++ library's
   headers are configured for glibc and test its version with this macro,
   which musl's headers do not define. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
