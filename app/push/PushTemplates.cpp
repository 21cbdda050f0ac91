/*
 * Holds the sample payloads as ready JSON texts, laid out with the line breaks and indentation
 * that the editor will show.
 */
#include "app/push/PushTemplates.h"

const std::vector<PushTemplate>& pushTemplates() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. The last entry starts from a std::string because exampleOrderLink is a constant
    // pointer, which cannot be joined to literals by placing it beside them.
    static const std::vector<PushTemplate> templates = {
        {"Alert", "{\n"
                  "  \"aps\": {\n"
                  "    \"alert\": { \"title\": \"Hello\", \"body\": \"This is a test notification.\" },\n"
                  "    \"sound\": \"default\"\n"
                  "  }\n"
                  "}"},
        {"Alert with Badge",
         "{\n"
         "  \"aps\": {\n"
         "    \"alert\": { \"title\": \"3 new messages\", \"body\": \"Tap to read them.\" },\n"
         "    \"badge\": 3,\n"
         "    \"sound\": \"default\"\n"
         "  }\n"
         "}"},
        {"Silent Background", "{\n"
                              "  \"aps\": { \"content-available\": 1 },\n"
                              "  \"refresh\": true\n"
                              "}"},
        {"Custom Data",
         std::string("{\n"
                     "  \"aps\": { \"alert\": \"Your order shipped\", \"sound\": \"default\" },\n"
                     "  \"orderID\": \"12345\",\n"
                     "  \"deepLink\": \"") +
             exampleOrderLink + "\"\n}"},
    };
    return templates;
}
