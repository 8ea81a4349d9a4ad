#pragma once

#include <QString>

// The Arcus2 library of Ingenico terminals as this system uses it: one call,
// ProcessOw, over a 976-byte transaction block (IngenicoBlock) that it fills
// in, and the slip it leaves in "<library directory>/cheq.out". Implemented by
// the library itself (ArcusLibrary) and by our simulator (ArcusSimulator).
class ArcusApi
{
public:
    static constexpr int BlockSize = 976;

    virtual ~ArcusApi() = default;
    // `block` holds BlockSize bytes; 0 means the operation succeeded.
    virtual int processOw(char* block) = 0;
};
