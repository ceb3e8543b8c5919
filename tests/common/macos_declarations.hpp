#pragma once
// The few macOS names that Linux's POSIX headers lack, declared with their
// macOS signatures and values, so that the macOS side of
// common/platform.cpp compiles here (it is never linked or run). The
// functions get C++ linkage: they overload the Linux declarations of the
// same name instead of clashing with them.

#include <sys/types.h>

#define SO_NOSIGPIPE 0x1022
#define SO_NWRITE 0x1024
#define TCP_KEEPALIVE 0x10
#define _PC_CASE_SENSITIVE 11

struct sf_hdtr;
int sendfile(int fd, int s, off_t offset, off_t* len, struct sf_hdtr* hdtr, int flags);
int pthread_setname_np(const char* name);
ssize_t flistxattr(int fd, char* namebuf, size_t size, int options);
typedef struct _acl* acl_t;
typedef enum { ACL_TYPE_EXTENDED = 0x00000100 } acl_type_t;
acl_t acl_get_fd_np(int fd, acl_type_t type);
int acl_free(void* obj_p);
