// FileIOResource: the resource-fork file type, which on this platform is a plain binary file.
#pragma once

#include "sys/fileiobinary.h"

class FileIOResource : public FileIOBinary
{
};
