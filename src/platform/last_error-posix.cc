// GetLastError and SetLastError: the reason of the last call that failed,
// as the platform's codes give it.
#include <errno.h>

#include "platform/posix_internal.h"
#include "platform/win32.h"

namespace {

DWORD g_last_error = 0;  // one thread, as the system has

}  // namespace

void SetLastErrorFromErrno(int error) {
  switch (error) {
    case 0:
      g_last_error = ERROR_SUCCESS;
      break;
    case ENOENT:
      g_last_error = ERROR_FILE_NOT_FOUND;
      break;
    case ENOTDIR:
      g_last_error = ERROR_PATH_NOT_FOUND;
      break;
    case EACCES:
    case EPERM:
    case EISDIR:
      g_last_error = ERROR_ACCESS_DENIED;
      break;
    case ENOMEM:
      g_last_error = ERROR_NOT_ENOUGH_MEMORY;
      break;
    case EROFS:
      g_last_error = ERROR_WRITE_PROTECT;
      break;
    case ENOSPC:
    case EDQUOT:
      g_last_error = ERROR_DISK_FULL;
      break;
    case EFBIG:
      g_last_error = ERROR_FILE_TOO_LARGE;
      break;
    case EINVAL:
      g_last_error = ERROR_INVALID_PARAMETER;
      break;
    case EIO:
      g_last_error = ERROR_WRITE_FAULT;
      break;
    default:
      g_last_error = ERROR_GEN_FAILURE;
      break;
  }
}

extern "C" DWORD WINAPI GetLastError(void) { return g_last_error; }

extern "C" void WINAPI SetLastError(DWORD code) { g_last_error = code; }
