// The XML of a Datawire reply: the evaluation of every exchange kind (status, return code,
// payload, session context, discovered hosts) and the element, attribute and payload
// readers under it.
#include "host/datawire/DatawireEnvelope.h"
#include "support/DatawireFuzzEntries.h"
#include "support/FuzzServices.h"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::FuzzReplyEvaluation(data, size);
    const std::string xml = fuzz::Text(data, size);
    for (const char* element : {"Status", "ReturnCode", "Payload", "SessionContext", "URL"})
        GetXmlElement(xml, element);
    GetXmlAttribute(xml, "Status", "StatusCode");
    const std::string payload = PayloadUnescape(xml);
    if (payload.size() > xml.size()) fuzz::Broken();
    // Escaping round-trips any bytes.
    if (PayloadUnescape(PayloadEscape(xml)) != xml) fuzz::Broken();
    LeadingNumber(xml);
    return 0;
}
