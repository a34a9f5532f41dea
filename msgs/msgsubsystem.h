// ErrorSubsystem: the catalog numbers packed into bits 10-15 of every ErrorId code.
// Numbers 2, 5, 9, 11-16 and 18 belong to no catalog of this system.
#pragma once

enum ErrorSubsystem
{
    ES_OS = 0,
    ES_SUPP = 1,
    ES_RPC = 3,
    ES_DB = 4,
    ES_DM = 6,
    ES_SERVER = 7,
    ES_CLIENT = 8,
    ES_CLIENTLOCAL = 10,
    ES_SCRIPT = 17,
    ES_DM2 = 19,
    ES_CONFIG = 20
};
