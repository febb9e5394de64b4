// Whether something is at a path, in the three senses the driver needs. Each
// name says which one: they differ for links and for paths that cannot be
// examined.
#pragma once

// stat(2): the path leads to something, through links. A dangling link, or a
// path that cannot be examined, is "not there".
[[nodiscard]] bool UPDTPathExists(const char* szPath);

// lstat(2): the name itself is there, also as a dangling link. A path that
// cannot be examined is "not there".
[[nodiscard]] bool UPDTPathNamePresent(const char* szPath);

// lstat(2), and a name that cannot be examined (other than ENOENT) counts as
// there: for callers that must not take an unreadable path for an absent one.
[[nodiscard]] bool UPDTPathNameMaybePresent(const char* szPath);
