// The debug line of one variable going out or coming in: its value, "<big>" for a large one, or
// at rpc level 9 the start of a large one with unprintable bytes encoded. Secrets are masked.
#pragma once

class StrPtr;

// Writes "<who> <name> = <value>\n" (or the truncated form) when the rpc level is 3 or more.
// A masked value is shown as the mask whatever its name.
void RpcTraceVar(const char *who, const StrPtr &var, const StrPtr &value, bool masked = false);
