// NetUtils: static socket-option calls with diagnostic output, socket buffer sizing from the
// tunables, socket-address queries, IPv4/IPv6/MAC text tests, address formatting and interface
// look-ups. No state of its own. Leans on NetIPAddr, StrArray, IntArray and the net tunables.
#pragma once

#include <sys/socket.h>

class IntArray;
class StrArray;
class StrBuf;
class StrPtr;

class NetUtils
{
public:
    // Socket options; a failure writes a debug line at net level 1.
    static int setsockopt(const char *caller, int fd, int level, int option, const int *value,
                          unsigned int length, const char *optionName);
    static int getsockopt(const char *caller, int fd, int level, int option, int *value,
                          unsigned int &length, const char *optionName);
    // Raises the socket buffers to net.tcpsize when net.autotune is 0; after only labels lines.
    static void SetupSocketSizes(int fd, bool after);
    // Nagle: mode 1 leaves it on, any other mode sets TCP_NODELAY.
    static void SetNagle(int fd, int mode);
    static void SetNagle(int fd);
    // Quick acknowledgements are asked for when enabled; disabled leaves the kernel's choice.
    static void SetQuickAck(int fd, bool enable);
    static void SetQuickAck(int fd);

    static const void *GetInAddr(const sockaddr *sa);
    static int GetAddrSize(const sockaddr *sa);
    static int GetInPort(const sockaddr *sa);
    static bool IsAddrUnspecified(const sockaddr *sa);
    static bool SetAddrUnspecified(sockaddr *sa);
    static bool IsAddrIPv4(const sockaddr *sa) { return sa->sa_family == AF_INET; }
    static bool IsAddrIPv6(const sockaddr *sa) { return sa->sa_family == AF_INET6; }

    // Shortened forms (fewer than three dots) only with the flag.
    static bool IsIpV4Address(const char *text, bool allowShort);
    static bool IsIpV6Address(const char *text, bool flag);
    static bool IsMACAddress(const char *text, bool &bracketed);
    static bool IsAddrUnspecified(const char *text);
    // The all-zero MAC text answers allZeroMac.
    static bool IsLocalAddress(const char *text, bool allZeroMac);

    // Form bit 1: the host name; bit 2: a colon and the port.
    static void GetAddress(int family, const sockaddr *sa, int form, StrBuf &out);
    static void IpBytesToStr(const void *bytes, int isV6, StrBuf &out);
    static void MacBytesToStr(const void *bytes, StrBuf &out);

    static bool FindIPByMAC(const char *mac, StrBuf &ipv4, StrBuf &ipv6);
    static bool FindAllIPsFromAllNICs(StrArray *out, IntArray *indexes, bool v4, bool v6, bool mac,
                                      bool loopback);
    static bool GetAllIPAndMACAddresses(StrArray *out, bool loopback);
    static bool GetAllIPAndMACAddresses(StrArray *v4, StrArray *v6, StrArray *macs,
                                        IntArray *v4Index, IntArray *v6Index, IntArray *macIndex,
                                        bool loopback);
    static bool GetAddressesFromFQDN(const StrPtr &name, StrArray &out);
    static bool IsAddressOnNIC(const StrPtr &address, StrBuf *other, bool loopback);

    static int InitNetwork() { return 0; }
    static void CleanupNetwork() {}
};
