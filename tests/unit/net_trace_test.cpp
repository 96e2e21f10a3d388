// What the request trace may show: addresses and header lines with their
// secrets replaced, everything else as it is; and how KESU_DEBUG is read.
#include <gtest/gtest.h>

#include <string>

#include "net/module/trace.hpp"

namespace kesu::net::module::trace {
namespace {

// Only values change: parameter names, their order, their case and the rest of the address must
// come back byte for byte, so the trace still shows which request was made.
TEST(TraceRedaction, AddressesLoseOnlyTheirSecrets) {
  // Parameter names match without regard to case (ID_TOKEN), while harmless ones such as
  // account_id and state stay. With user:pass the user name is kept and only the password
  // replaced. With no colon the whole part before the @ is taken as the secret. A fragment after
  // the query survives.
  const std::pair<std::string, std::string> cases[] = {
      {"https://hub.example.com/api/devices?name=pump+1", "https://hub.example.com/api/devices?name=pump+1"},
      {"https://hub.example.com/api/users/auth0%7C1/tenants?account_id=a1",
       "https://hub.example.com/api/users/auth0%7C1/tenants?account_id=a1"},
      {"https://h/cb?code=abc&state=s1", "https://h/cb?code=[redacted]&state=s1"},
      {"https://h/x?access_token=a&ID_TOKEN=b&refresh_token=c&device_code=d&client_secret=e",
       "https://h/x?access_token=[redacted]&ID_TOKEN=[redacted]&refresh_token=[redacted]&device_code=[redacted]"
       "&client_secret=[redacted]"},
      {"https://h/x?token=t#frag", "https://h/x?token=[redacted]#frag"},
      {"https://user:pass@h:8443/p", "https://user:[redacted]@h:8443/p"},
      {"nats://s3cr3t@broker:4222", "nats://[redacted]@broker:4222"},
      {"tls://logs.example.com", "tls://logs.example.com"},
      {"/api/x?token=t", "/api/x?token=[redacted]"},
      {"https://h/d?psk=p&auth=a&sessionid=s", "https://h/d?psk=[redacted]&auth=[redacted]&sessionid=[redacted]"},
      {"https://h/x?flag&token", "https://h/x?flag&token"},  // no value to hide
      {"", ""},
  };
  for (const auto& [address, shown] : cases) EXPECT_EQ(RedactAddress(address), shown) << address;
}

TEST(TraceRedaction, HeaderLinesHideCredentialValues) {
  // A header known to carry a credential loses its whole value, attributes included, so HttpOnly
  // vanishes with the cookie. Other lines are searched for addresses and lose only the secrets in
  // those: both URLs of one Link line, a relative Location, and the target of a request line.
  const std::pair<std::string, std::string> cases[] = {
      {"Authorization: Bearer eyJ.x.y", "Authorization: [redacted]"},
      {"authorization: Basic dTpw", "authorization: [redacted]"},
      {"Proxy-Authorization: Basic dTpw", "Proxy-Authorization: [redacted]"},
      {"Cookie: a=1; b=2", "Cookie: [redacted]"},
      {"Set-Cookie: session=s; HttpOnly", "Set-Cookie: [redacted]"},
      {"X-Auth-Token: t", "X-Auth-Token: [redacted]"},
      {"X-Api-Key: k", "X-Api-Key: [redacted]"},
      {"Content-Type: application/json", "Content-Type: application/json"},
      {"Cache-Control: no-cache", "Cache-Control: no-cache"},
      {"Host: 127.0.0.1:8443", "Host: 127.0.0.1:8443"},
      {"X-Device-Psk: 00112233", "X-Device-Psk: [redacted]"},
      {"X-Session-Id: s1", "X-Session-Id: [redacted]"},
      {"Location: https://h/cb?access_token=t&state=s1", "Location: https://h/cb?access_token=[redacted]&state=s1"},
      {"Location: /login?session=s&next=/", "Location: /login?session=[redacted]&next=/"},
      {"Link: <https://h/p?token=t&page=2>; rel=\"next\", <https://u:pw@h/q>",
       "Link: <https://h/p?token=[redacted]&page=2>; rel=\"next\", <https://u:[redacted]@h/q>"},
      {"GET /api/x?access_token=t&a=b HTTP/1.1", "GET /api/x?access_token=[redacted]&a=b HTTP/1.1"},
      {"HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found"},
  };
  for (const auto& [line, shown] : cases) EXPECT_EQ(RedactHeaderLine(line), shown) << line;
}

TEST(TraceLevel, ReadFromTheVariable) {
  // Numbers are clamped to 0..2, so -1 gives 0 and 3 gives 2. Text that is not a number, such as
  // yes, counts as 1, while an empty value counts as unset.
  const std::pair<const char*, int> cases[] = {
      {nullptr, 0}, {"", 0}, {"0", 0}, {"-1", 0}, {"1", 1}, {"2", 2}, {"3", 2}, {"yes", 1}, {"true", 1},
  };
  // The first case is a null pointer, which must not be streamed as text, so the message puts
  // words in its place.
  for (const auto& [value, level] : cases) EXPECT_EQ(LevelOf(value), level) << (value ? value : "(unset)");
}

}  // namespace
}  // namespace kesu::net::module::trace
