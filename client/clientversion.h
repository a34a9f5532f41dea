// The client library's identification strings, kept literally as servers and tools know them.
#pragma once

namespace ClientVersion {

// The "@(#)" marker, then product, platform, release and change.
inline constexpr char libraryIdent[] = "@(#)ZVAPI/MACOSX12U/2026.2/3151160";
// The part of libraryIdent after the marker: the build string and default program name.
inline constexpr const char *build = libraryIdent + 4;

} // namespace ClientVersion
