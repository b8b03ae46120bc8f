/*
 * Logs in to a POP3 server with an OAuth2 token in a fixed exchange: the AUTH line, the server's
 * "+", the encoded response, and one more answer if the server replies with an error challenge.
 * Each step sends one line and receives one, and the next move is chosen from the connection's
 * last status line, which must be read before anything else is sent. A table row per mechanism
 * supplies the name and the closing answer. The token and the response built from it stay in
 * base::Secret buffers.
 */
#include "mail/auth.h"

#include <algorithm>

#include <openssl/evp.h>

#include "base/bytes.h"
#include "pop3/exchange.h"
#include "pop3/commands.h"

namespace mail {

namespace {

struct MechanismRule {
    TokenMechanism mechanism;
    std::string_view name;
    std::string_view errorAnswer; // what ends the exchange after an error challenge
};
// Every TokenMechanism value needs a row here: RuleOf dereferences what it finds without testing
// for the end.
constexpr MechanismRule kMechanisms[] = {
    {TokenMechanism::kXoauth2, "XOAUTH2", ""},
    {TokenMechanism::kOauthBearer, "OAUTHBEARER", "AQ=="}, // base64 of "\x01", RFC 7628 3.2.3
};

const MechanismRule& RuleOf(TokenMechanism mechanism)
{
    return *std::find_if(std::begin(kMechanisms), std::end(kMechanisms),
                         [&](const MechanismRule& r) { return r.mechanism == mechanism; });
}

// RFC 5801's saslname: "," and "=" would end or break the GS2 header.
std::string Gs2Name(std::string_view user)
{
    // One pass over the input, so the "=" of an inserted "=2C" is not escaped again: "a,b=c"
    // becomes "a=2Cb=3Dc".
    std::string out;
    for (const char c : user)
        out += c == ',' ? "=2C" : c == '=' ? "=3D" : std::string(1, c);
    return out;
}

base::Secret Base64(const base::Secret& raw)
{
    base::Secret encoded;
    const std::size_t n = raw.str().size();
    // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock writes: 4
    // bytes need 4 * 2 + 1 = 9. The returned length leaves the NUL out, so Truncate cuts it off.
    char* out = encoded.Prepare(4 * ((n + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out),
                                        reinterpret_cast<const unsigned char*>(raw.str().data()), static_cast<int>(n));
    encoded.Truncate(written < 0 ? 0 : static_cast<std::size_t>(written));
    return encoded;
}

// The challenge's bytes: base64 decoded; "" when it is not base64.
std::string DecodeBase64(std::string_view text)
{
    text = base::TrimControls(text);
    // EVP_DecodeBlock takes whole groups of four characters only.
    if (text.empty() || text.size() % 4 != 0)
        return {};
    std::string out(3 * text.size() / 4 + 1, '\0');
    // The count includes a zero byte for each "=" of padding: "AQ==" gives three bytes, the last
    // two NUL.
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return {};
    out.resize(static_cast<std::size_t>(n));
    return out;
}

pop3::Result Refused(const pop3::Connection& conn)
{
    pop3::Result r = pop3::Result::Fail(pop3::Failure::kRefused);
    r.serverText = conn.LastStatusLine();
    return r;
}

// The AUTH line, or one response inside its exchange, and the single-line
// answer; each bounded by its row in the command table.
pop3::Result Step(pop3::Connection& conn, std::string_view command)
{
    // The sink's text is dropped; callers read the answer from conn.LastStatusLine(). Success here
    // does not yet mean "+OK", so they test that line themselves.
    pop3::StringSink sink;
    if (pop3::Result sent = conn.SendCommand(command); !sent)
        return sent;
    return conn.Receive(pop3::AnswerKind::kSingleLine, sink, pop3::LimitsFor(command, pop3::AnswerKind::kSingleLine));
}

pop3::Result Respond(pop3::Connection& conn, std::string_view response)
{
    pop3::StringSink sink;
    if (pop3::Result sent = conn.SendSaslResponse(response); !sent)
        return sent;
    return conn.Receive(pop3::AnswerKind::kSingleLine, sink, pop3::SaslResponseSpec().Limits());
}

} // namespace

std::string_view MechanismName(TokenMechanism mechanism) { return RuleOf(mechanism).name; }

base::Secret TokenResponse(TokenMechanism mechanism, std::string_view user, std::string_view token)
{
    base::Secret raw;
    const std::string name = mechanism == TokenMechanism::kXoauth2 ? "user=" + std::string(user)
                                                                    : "n,a=" + Gs2Name(user) + ",";
    // 32 covers the fixed parts, 13 bytes before the token and 2 after it, so the appends fit the
    // space reserved.
    raw.Reserve(name.size() + token.size() + 32);
    raw.Append(name);
    // Two literals, because "a" is a hex digit and would otherwise be read as part of the \x
    // escape.
    raw.Append("\x01" "auth=Bearer ");
    raw.Append(token);
    raw.Append("\x01\x01");
    return Base64(raw);
}

std::string ChallengeStatus(std::string_view challengeLine)
{
    if (!pop3::IsContinuation(challengeLine))
        return {};
    const std::string json = DecodeBase64(challengeLine.substr(1));
    // A plain text search, not a JSON parse: the first quoted "status" counts, at whatever depth.
    // If it is absent, npos passes through to `colon`.
    const std::size_t key = json.find("\"status\"");
    const std::size_t colon = key == std::string::npos ? key : json.find(':', key);
    if (colon == std::string::npos)
        return {};
    std::string_view value = base::TrimControls(std::string_view(json).substr(colon + 1));
    if (value.starts_with('"')) {
        value.remove_prefix(1);
        // At most 64 characters, also when the closing quote is missing. {"status":"401"} gives
        // 401; an unquoted {"status":400} ends at the brace below and gives 400.
        return std::string(value.substr(0, std::min<std::size_t>(value.find('"'), 64)));
    }
    return std::string(value.substr(0, std::min<std::size_t>(value.find_first_of(",} "), 64)));
}

TokenLogin AuthenticateWithToken(pop3::Connection& conn, std::string_view user, const Credential& token)
{
    const MechanismRule& rule = RuleOf(token.mechanism);
    TokenLogin login;
    login.result = Step(conn, "AUTH " + std::string(rule.name));
    if (!login.result)
        return login;
    if (!pop3::IsContinuation(conn.LastStatusLine())) {
        login.result = Refused(conn); // the mechanism is not offered
        return login;
    }
    // The temporary Secret lives until Respond returns, so the view passed to it stays valid.
    login.result = Respond(conn, TokenResponse(token.mechanism, user, token.secret.str()).str());
    if (login.result && pop3::IsContinuation(conn.LastStatusLine())) {
        // Read before the next Respond, whose answer replaces the last status line.
        login.status = ChallengeStatus(conn.LastStatusLine());
        login.result = Respond(conn, rule.errorAnswer);
    }
    // Judges the final line of either path. After an error challenge `status` stays set beside the
    // refusal.
    if (login.result && !base::StartsWithIgnoreAsciiCase(conn.LastStatusLine(), "+OK"))
        login.result = Refused(conn);
    return login;
}

} // namespace mail
