// Internal to the checksum list family and its tests.
#pragma once

#include <cstddef>

// The outside pieces a check uses; the unit tests put their own in place.
struct CksumTools {
    const char* szCksum;  // prints "CRC SIZE NAME" for "-o 3 <path>"
    const char* szTmp;    // the cksum output of the entry under test
};
inline constexpr CksumTools kCksumTools = {"/usr/bin/cksum", "/tmp/cksum.tmp"};

int CksumCheckDirWith(const char* szDir, int strict, const CksumTools& tools);
bool CksumWriteEntryWith(const char* szPath, const char* szCksum);

// Field limits of an entry line.
inline constexpr size_t kCksumNumMax = 15;
inline constexpr size_t kCksumNameMax = 255;
// A list line is read in pieces of at most this many characters.
inline constexpr int kCksumLineMax = 511;

struct CksumEntry {
    char szCrc[kCksumNumMax + 1];
    char szSize[kCksumNumMax + 1];
    char szName[kCksumNameMax + 1];
    char szPos[kCksumNumMax + 1];
    char szSum[kCksumNumMax + 1];
};

struct CksumTotals {
    long lSize = 0;  // field 2
    long lPos = 0;   // field 4
    long lSum = 0;   // field 5
};

// Splits an entry line into its five fields. Leading blanks are skipped; a
// field ends at a space, tab, newline or the end; a field longer than its
// limit is cut there and the rest begins the next field. false when the line
// ends before field 5.
bool CksumParseEntry(const char* szLine, CksumEntry* pEntry);

// true when the "#" line szLine names "Veskcksum" (exact case) and its three
// fields equal the totals, in order.
bool CksumTrailerMatches(const char* szLine, const CksumTotals& totals);

// true when s is 1 to 15 decimal digits, optionally after a "+" and before one
// final "\r"; the value goes to *pl.
bool CksumParseDecimal(const char* s, long* pl);

// true when the resolved path szFile is the resolved directory szDir or lies
// below it.
bool CksumPathWithin(const char* szDir, const char* szFile);
