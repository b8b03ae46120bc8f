// Placeholder until the transport lands.
#include "pop3/plain.h"
#include "pop3/tls.h"

namespace pop3 {
// Gives -1 for every host and port, and shows no step or failure through Feedback.
int SockOpen(Feedback&, const std::string&, std::uint16_t) { return -1; }
void SockClose(Feedback&, int) {}
// The string passed by reference keeps its old content, so only the return value tells the caller
// that nothing was exchanged.
std::int32_t SockSendRecv(int, std::string&, std::string, std::string) { return -1; }
bool SockCommand(int, const std::string&, std::string&) { return false; }
bool SockCommandLines(int, const std::string&, mime::TextLines&) { return false; }
bool SslInit(Feedback&) { return false; }
bool SslOpen(Feedback&, int, const std::string&, SslSession&) { return false; }
void SslClose(SslSession&) {}
std::int32_t SslSendRecv(SSL*, std::string&, std::string, std::string) { return -1; }
bool SslCommand(SSL*, const std::string&, std::string&) { return false; }
bool SslCommandLines(SSL*, const std::string&, mime::TextLines&) { return false; }
namespace testing {
void SetSslLibraryNames(std::vector<std::string>, std::vector<std::string>) {}
// Zero agrees with SslInit above, which loads nothing.
int SslLoadCount() { return 0; }
}
}
