// The file of card payments charged and not cancelled, read back whatever a
// damaged disk or a hand edit left in it. Parsing may not crash; every problem
// read has a positive id of its own, the last id is never below one of them,
// and what is written back reads back as the same problems.
#include "FuzzSupport.h"
#include "PaycardProblemFile.h"

#include <QSet>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PaycardProblemFile::Contents contents;
    if (!PaycardProblemFile::parse(FuzzSupport::bytes(data, size), &contents))
        return 0;
    QSet<int> ids;
    for (const PaycardProblem& problem : contents.problems) {
        if (problem.id <= 0 || ids.contains(problem.id) || problem.id > contents.lastId || problem.amount < 0)
            __builtin_trap();
        ids.insert(problem.id);
    }
    PaycardProblemFile::Contents again;
    if (!PaycardProblemFile::parse(PaycardProblemFile::serialize(contents), &again) ||
        again.problems.size() != contents.problems.size() || again.lastId != contents.lastId)
        __builtin_trap();
    for (int i = 0; i < again.problems.size(); ++i) {
        if (again.problems.at(i).id != contents.problems.at(i).id ||
            again.problems.at(i).amount != contents.problems.at(i).amount)
            __builtin_trap();
    }
    return 0;
}
