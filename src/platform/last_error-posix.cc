// GetLastError and SetLastError: the reason of the last call that failed,
// as the platform's codes give it.
#include <errno.h>

#include "platform/posix_internal.h"
#include "platform/win32.h"

namespace {

DWORD g_last_error = 0;  // one thread, as the system has

// The errno values our layer meets; any other is a general failure.
const struct {
  int error;
  DWORD code;
} kCodes[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EROFS, ERROR_WRITE_PROTECT},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EIO, ERROR_WRITE_FAULT},
    // Our own reason when another program changed the file under a write.
    {EAGAIN, ERROR_SHARING_VIOLATION},
};

}  // namespace

void SetLastErrorFromErrno(int error) {
  g_last_error = ERROR_GEN_FAILURE;
  for (const auto& known : kCodes) {
    if (known.error == error) g_last_error = known.code;
  }
}

extern "C" DWORD WINAPI GetLastError(void) { return g_last_error; }

extern "C" void WINAPI SetLastError(DWORD code) { g_last_error = code; }
