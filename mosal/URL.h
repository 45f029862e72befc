// URL: splits a URL text into scheme, user, password, host, port and path,
// lets the parts be changed, percent-encodes and decodes paths and rebuilds
// the text.
//
// Parsing, left to right:
//  - scheme: the text before a ':' that comes before any '/' and is not at
//    position 0 (so "host:80/x" without a scheme reads "host" as the scheme;
//    callers always pass a scheme). A following "//" is skipped;
//  - user information: the text before an '@' of the authority (the part up
//    to the next '/'); its last ':' separates user and password. An '@' that
//    lies in the path is part of the path and gives no user;
//  - host and port: the authority up to the next '/' or the end. A trailing
//    ':' and 1 to 5 digits with a value up to 65535 give the port; anything
//    else (":8a", ":", ":99999") stays part of the host. An empty host is
//    absent (null);
//  - path: the rest from its '/', or "/" when nothing is left; backslashes in
//    the path become '/'.
//
// Ownership: every string field is owned by the URL (malloc'd, NUL-terminated,
// null when absent) and freed at destruction. The fields are public so that
// the port can be read and set directly and the strings read; replace a
// string only through its setter.
#ifndef MOSAL_URL_H
#define MOSAL_URL_H

namespace MorvaneLib {

// Bytes that stringEncode copies unchanged; every other byte is escaped.
extern const char _url_chars_allowed[];

class URL {
 public:
  // Parses `text` (null reads as ""). Throws LibError("URL()", "Out of memory
  // in scheme" / "... in user" / "... in pass" / "... in host" / "... in path").
  explicit URL(const char* text);
  ~URL();

  URL(const URL&) = delete;
  URL& operator=(const URL&) = delete;

  // Replace one part with a copy of `value` (null makes it absent; for the
  // path, null leaves it absent until the next setPath). 0, or -1 if memory
  // runs out (the part keeps its old value then).
  int setScheme(const char* value);
  int setUser(const char* value);
  int setPass(const char* value);
  int setHost(const char* value);
  int setPath(const char* value);

  // Replace the path by its stringEncode / stringDecode form. 0, or -1 if
  // memory runs out (the path is unchanged then). An absent path gives 0.
  int encodePath();
  int decodePath();

  // Rebuilds "scheme://user:pass@host:port/path" from the parts present into
  // the object's text buffer and returns it (owned by the URL, valid until the
  // next toString or the destruction); null if memory runs out.
  char* toString();

  // Copies src into dst, escaping every byte that is not in _url_chars_allowed
  // as '%' and two lowercase hex digits. dst must hold 3 * strlen(src) + 1
  // bytes. Returns dst.
  static char* stringEncode(const char* src, char* dst);
  // Copies src into dst turning "%hh" (either case) into the byte it names;
  // a '%' without two hex digits after it, and '+', are copied as they are.
  // Stops at the NUL of src. dst must hold strlen(src) + 1 bytes and may be
  // src itself. Returns dst.
  static char* stringDecode(char* dst, const char* src);

  char* text = nullptr;  // last toString() result
  char* scheme = nullptr;
  char* user = nullptr;
  char* pass = nullptr;
  char* host = nullptr;
  unsigned short port = 0;  // 0 when absent
  char* path = nullptr;     // "/" after parsing a text without one

 private:
  void _parse(const char* text);
  void _freeAll();
};

}  // namespace MorvaneLib

#endif
