// The build's identification: product, platform and version, and the build date.
// Generated into the build folder from cmake/zvbuild.cc.in.
#pragma once

extern const char zvBuildId[];   // "ZV/LINUXx86_64/0.1.0"
extern const char zvBuildDate[]; // "2026/12/21"
