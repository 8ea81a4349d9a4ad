#pragma once

class ThreadDb;

// The four local databases, handed to handlers and workers; owned by the
// application object and registered with AppStatus.
struct DatabaseSet
{
    ThreadDb* dbGoods = nullptr;
    ThreadDb* dbQueue = nullptr;
    ThreadDb* dbRef = nullptr;
    ThreadDb* dbSys = nullptr;
};
