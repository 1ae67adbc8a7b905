// Preloaded into every test process (and the processes it starts): a connection,
// datagram or name look-up that would leave the machine is refused and written to
// $TAVRO_NET_GUARD_REPORT, which the suite's last test reads. Loopback, the
// unspecified address (this host), and non-IP sockets pass untouched.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

// Builds one line and sends it to stderr and, when a report path is set, to that file as well.
// Failures to open or write are ignored, so the caller's refusal stands even if nothing could be
// reported.
static void report(const char* what, const char* target) {
  char exe[256] = "?";
  // readlink adds no terminator, so one byte is held back and the end is set by hand; on failure
  // the name stays "?".
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) exe[n] = '\0';
  char line[768];
  const int len = snprintf(line, sizeof line, "net guard: %s %s refused (pid %d, %s)\n", what, target, (int)getpid(), exe);
  if (len <= 0) return;
  // snprintf returns the length it wanted, not what it stored: a line of 900 characters is cut to
  // the 767 that fit beside the terminator, and loses its newline.
  const size_t size = (size_t)len < sizeof line ? (size_t)len : sizeof line - 1;
  ssize_t ignored = write(STDERR_FILENO, line, size);
  const char* path = getenv("TAVRO_NET_GUARD_REPORT");
  if (path && *path) {
    // O_APPEND puts each process's line at the current end of the shared file instead of over
    // another's.
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ignored = write(fd, line, size);
      close(fd);
    }
  }
  (void)ignored;
}

static int localV4(const struct in_addr* a) {
  const uint32_t host = ntohl(a->s_addr);
  return (host >> 24) == 127 || host == 0;
}

static int localV6(const struct in6_addr* a) {
  if (IN6_IS_ADDR_LOOPBACK(a) || IN6_IS_ADDR_UNSPECIFIED(a)) return 1;
  if (IN6_IS_ADDR_V4MAPPED(a)) {
    struct in_addr v4;
    memcpy(&v4, &a->s6_addr[12], 4);
    return localV4(&v4);
  }
  return 0;
}

// Returns 1 when the address may be reached; fills `text` for the report.
static int allowed(const struct sockaddr* addr, socklen_t len, char* text, size_t size) {
  // A send on a connected socket carries no address; connect() has already judged its target.
  // `text` is left unset whenever 1 is returned.
  if (!addr || len < (socklen_t)sizeof(sa_family_t)) return 1;
  if (addr->sa_family == AF_INET && len >= (socklen_t)sizeof(struct sockaddr_in)) {
    const struct sockaddr_in* in = (const struct sockaddr_in*)addr;
    if (localV4(&in->sin_addr)) return 1;
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
    snprintf(text, size, "%s:%u", ip, ntohs(in->sin_port));
    return 0;
  }
  if (addr->sa_family == AF_INET6 && len >= (socklen_t)sizeof(struct sockaddr_in6)) {
    const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)addr;
    if (localV6(&in6->sin6_addr)) return 1;
    char ip[INET6_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
    snprintf(text, size, "[%s]:%u", ip, ntohs(in6->sin6_port));
    return 0;
  }
  return 1;
}

// Finds the next definition after this library in the search order and gives it the wrapper's own
// type. Calling the plain name instead would re-enter the wrapper without end.
#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  char text[96];
  if (!allowed(addr, len, text, sizeof text)) {
    report("connect to", text);
    // Set after report(), whose own system calls may overwrite errno.
    errno = ENETUNREACH;
    return -1;
  }
  return NEXT(connect)(fd, addr, len);
}

ssize_t sendto(int fd, const void* buf, size_t n, int flags, const struct sockaddr* addr, socklen_t len) {
  char text[96];
  if (!allowed(addr, len, text, sizeof text)) {
    report("datagram to", text);
    errno = ENETUNREACH;
    return -1;
  }
  return NEXT(sendto)(fd, buf, n, flags, addr, len);
}

ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
  char text[96];
  if (msg && !allowed((const struct sockaddr*)msg->msg_name, msg->msg_namelen, text, sizeof text)) {
    report("datagram to", text);
    errno = ENETUNREACH;
    return -1;
  }
  return NEXT(sendmsg)(fd, msg, flags);
}

int sendmmsg(int fd, struct mmsghdr* vec, unsigned int count, int flags) {
  char text[96];
  // The whole batch is checked before anything is sent, so one outside address refuses all of it.
  for (unsigned int i = 0; i < count; ++i) {
    const struct msghdr* msg = &vec[i].msg_hdr;
    if (!allowed((const struct sockaddr*)msg->msg_name, msg->msg_namelen, text, sizeof text)) {
      report("datagram to", text);
      errno = ENETUNREACH;
      return -1;
    }
  }
  return NEXT(sendmmsg)(fd, vec, count, flags);
}

// Names that never leave the machine: numeric addresses (their connection is
// checked above), localhost and this host's own name.
static int localName(const char* name) {
  if (!name || !*name) return 1;
  struct in6_addr ignored6;
  struct in_addr ignored4;
  if (inet_pton(AF_INET, name, &ignored4) == 1 || inet_pton(AF_INET6, name, &ignored6) == 1) return 1;
  size_t len = strlen(name);
  // A fully qualified name may end in a dot: "localhost." is compared by its first 9 characters.
  if (name[len - 1] == '.') --len;
  static const char* const locals[] = {"localhost", "ip6-localhost", "ip6-loopback", "localhost.localdomain"};
  for (size_t i = 0; i < sizeof locals / sizeof *locals; ++i) {
    // The lengths must agree first, since strncasecmp over `len` characters alone would take
    // "local" for "localhost".
    if (strlen(locals[i]) == len && strncasecmp(name, locals[i], len) == 0) return 1;
  }
  // The suffix has 10 characters, so "app.localhost" (13) is compared from offset 3; the length
  // test keeps that offset above zero.
  if (len > 10 && strncasecmp(name + len - 10, ".localhost", 10) == 0) return 1;
  char host[256];
  if (gethostname(host, sizeof host) == 0) {
    // A host name that was cut to fit may come back without a terminator.
    host[sizeof host - 1] = '\0';
    if (strlen(host) == len && strncasecmp(name, host, len) == 0) return 1;
  }
  return 0;
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  if (!localName(node)) {
    report("look-up of", node);
    return EAI_NONAME;
  }
  return NEXT(getaddrinfo)(node, service, hints, res);
}

struct hostent* gethostbyname(const char* name) {
  if (!localName(name)) {
    report("look-up of", name);
    h_errno = HOST_NOT_FOUND;
    return NULL;
  }
  return NEXT(gethostbyname)(name);
}

// Returning 0 with a null result is how the reentrant look-ups say "not found". A nonzero return
// would signal an error such as ERANGE, which callers answer by retrying with a larger buffer.
int gethostbyname_r(const char* name, struct hostent* ret, char* buf, size_t buflen, struct hostent** result,
                    int* h_errnop) {
  if (!localName(name)) {
    report("look-up of", name);
    *result = NULL;
    if (h_errnop) *h_errnop = HOST_NOT_FOUND;
    return 0;
  }
  return NEXT(gethostbyname_r)(name, ret, buf, buflen, result, h_errnop);
}

int gethostbyname2_r(const char* name, int af, struct hostent* ret, char* buf, size_t buflen, struct hostent** result,
                     int* h_errnop) {
  if (!localName(name)) {
    report("look-up of", name);
    *result = NULL;
    if (h_errnop) *h_errnop = HOST_NOT_FOUND;
    return 0;
  }
  return NEXT(gethostbyname2_r)(name, af, ret, buf, buflen, result, h_errnop);
}
