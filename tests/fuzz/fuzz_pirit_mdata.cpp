// The Pirit register's information answers (MData): the parser itself, then the
// driver's readers of those answers (format version, unsent documents, the last
// receipt, the cash totals, a marking code check) given the same bytes as the
// library's reply to every request.
#include "FuzzSupport.h"
#include "PiritCRM.h"
#include "PiritMData.h"
#include "PiritPrinter.h"

namespace {

// A library that answers every request with the input.
class ReplayLibrary final : public PiritLibApi
{
public:
    explicit ReplayLibrary(const QByteArray& reply) : m_reply(reply) {}
    int call(const QString&, const QVariantList&, QByteArray* answer) override
    {
        if (answer)
            *answer = m_reply;
        return 0;
    }
    int statusFlags(int* fatal, int* current, int* document) override
    {
        *fatal = m_reply.size();
        *current = m_reply.isEmpty() ? 0 : quint8(m_reply.at(0));
        *document = 0;
        return 0;
    }

private:
    QByteArray m_reply;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzSupport::bytes(data, size);
    const PiritMData::Answer answer = PiritMData::parse(bytes);
    for (const QByteArray& field : answer.fields)
        (void)PiritPrinter::errorText(field.toInt());
    (void)PiritPrinter::transformMarkingCode(bytes);
    (void)PiritPrinter::fatalText(bytes.size());

    PiritCRM crm(std::make_unique<ReplayLibrary>(bytes));
    (void)crm.fdfVersion();
    (void)crm.unsentDocuments();
    (void)crm.lastDocNum();
    (void)crm.lastFpd();
    (void)crm.ccmInfo();
    (void)crm.registeredTaxSystems();
    (void)crm.additionalInfo();
    MarkingCodeRequest request;
    request.code = bytes.left(64);
    (void)crm.validateMarkingCode(request, false, true);
    return 0;
}
