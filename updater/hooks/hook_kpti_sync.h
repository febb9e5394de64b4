// KPTI setting sync to the HA peer: the pieces of the pre-hook that tests
// and other hooks may use on their own.
#pragma once

#include <cstdio>

// Size of the request and response-path buffers of the sync.
inline constexpr int kKPTIBufSize = 512;

// Formats into buf (kKPTIBufSize bytes). Returns the formatted length, or -1
// when the text with its terminator does not fit (buf then holds the cut
// text) or the format fails.
int UPDTFormatBounded(char (&buf)[kKPTIBufSize], const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Reads stream to its end into a new heap buffer ended by a 0 byte and
// stores it in *ppBuf, which must be null. Returns the length plus 1, or 0 on
// failure (logged) with nothing stored. The caller frees the buffer.
[[nodiscard]] size_t UPDTReadStreamAll(FILE* stream, char** ppBuf);

// The boolean at data.enable_spectre_meltdown_mitigation of the web API's
// answer. Returns 0 with the value in *pblEnable, or -1 when the answer is
// not shaped that way.
[[nodiscard]] int KPTIParseSetting(const char* szJson, bool* pblEnable);

// True when the web API's answer is an object whose "success" is the boolean
// true (the number 1 or the text "true" do not count).
[[nodiscard]] bool WebApiSucceeded(const char* szJson);

// Asks the HA peer to apply the KPTI setting blEnable through the cluster's
// message channel and waits (about ten seconds at most) for its web API's
// answer. Returns 1 when the peer confirmed, 0 otherwise (logged).
[[nodiscard]] int UPDTSetRemoteKPTI(bool blEnable);
