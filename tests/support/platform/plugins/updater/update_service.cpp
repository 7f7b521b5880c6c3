/*
 * Support for the updater tests. It spawns helper commands and encodes base64. It runs a local
 * update service from a Python script, over HTTPS or plain HTTP, with control endpoints to set
 * releases, faults and installers and to read its request log. It reads and resets the process's
 * resident memory figures from /proc. It makes minisign key pairs and signatures and builds zip
 * archives with Python's zipfile.
 */
#include "support/platform/plugins/updater/update_service.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/plugins/updater.hpp"
#include "support/files.hpp"

extern char** environ;

namespace update_test {
namespace {

using platform::Json;

// libcurl write callback: returning less than size * count would abort the transfer, so it always
// takes everything.
size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

// Spawns argv[0] with a PATH lookup, stdin and stdout on /dev/null and stderr inherited. It waits
// for the child, retrying on EINTR, and is true only for a normal exit with status 0; a spawn
// failure or a death by signal gives false.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Padded base64, with each three bytes becoming four characters. A one-byte tail "M" gives "TQ=="
// and a two-byte tail "Ma" gives "TWE=", so "Man" gives "TWFu".
std::string base64(std::string_view text) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                 static_cast<unsigned char>(text[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  if (i < text.size()) {
    unsigned n = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < text.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// ---- Service ----

Service& Service::get() {
  // Function statics: each service starts on first use and lives until the process exits.
  static Service service(false);
  return service;
}

Service& Service::plain() {
  static Service service(true);
  return service;
}

// Starts the service script with its stdin and stdout on pipes, then reads its first output line
// as JSON with the service's url and, over HTTPS, its CA file. The pipes are close-on-exec, so the
// child keeps only the copies moved onto descriptors 0 and 1.
Service::Service(bool http) {
  int out[2], in[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // With --stop-on-eof the service ends once its stdin closes, which the destructor does.
  std::vector<std::string> argv = {"/usr/bin/python3", VELTAR_SERVICE_SCRIPT, "--stop-on-eof"};
  if (http) argv.emplace_back("--http");
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0)
    throw std::runtime_error("cannot start the stand-in service");
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's pipe ends, so the read below sees end of file if the child exits
  // before writing a line.
  pid_ = pid;
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // Parsed without exceptions; a line that is not JSON, or has no url, throws with the line
  // itself.
  Json ready = Json::parse(line, nullptr, false);
  if (ready.is_discarded() || !ready.contains("url")) throw std::runtime_error("the service did not start: " + line);
  url_ = ready["url"].get<std::string>();
  // A plain HTTP service has no CA file to trust.
  if (http) return;
  ca_ = ready["ca"].get<std::string>();
  // The updater's HTTP client trusts the service's CA through the variable libcurl's tool reads.
  ::setenv("CURL_CA_BUNDLE", ca_.c_str(), 1);
}

// Closing stdin asks the service to stop; waitpid then reaps it.
Service::~Service() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);  // --stop-on-eof
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Uses one curl handle per request. A body is sent only for methods other than GET and DELETE, and
// the CA is set only for the HTTPS service. NOSIGNAL keeps libcurl from using signals in a
// multithreaded process. A transport failure throws, while HTTP error statuses are returned in
// reply.status.
Service::Reply Service::request(const std::string& method, const std::string& path, const std::string& body) const {
  CURL* curl = curl_easy_init();
  Reply reply;
  const std::string url = url_ + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (!ca_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (method != "GET" && method != "DELETE") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  if (curl_easy_perform(curl) != CURLE_OK) {
    curl_easy_cleanup(curl);
    throw std::runtime_error("service call failed: " + method + " " + path);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  return reply;
}

// Control endpoints live under /__control/, and a null body sends an empty one. Any status other
// than 200, or a reply that is not JSON, throws with the reply's body.
Json Service::control(const std::string& method, const std::string& path, const Json& body) const {
  auto reply = request(method, "/__control/" + path, body.is_null() ? std::string() : body.dump());
  Json parsed = Json::parse(reply.body, nullptr, false);
  if (reply.status != 200 || parsed.is_discarded())
    throw std::runtime_error("control call " + path + " failed: " + reply.body);
  return parsed;
}

void Service::reset() const { control("POST", "reset", Json::object()); }
void Service::set_release(const Json& release) const { control("PUT", "release", release); }
void Service::fault(const Json& fault) const { control("POST", "fault", fault); }

// Uploads the raw bytes and returns the url that the service answers with.
std::string Service::put_installer(const std::string& name, const Bytes& bytes) const {
  auto reply = request("PUT", "/__control/installers/" + name, std::string(bytes.begin(), bytes.end()));
  return Json::parse(reply.body)["url"].get<std::string>();
}

// The items of the service's log answer for that path.
std::vector<Json> Service::log(const std::string& path) const {
  auto answer = control("GET", "log?path=" + path);
  return answer["items"].get<std::vector<Json>>();
}

// ---- Memory ----

namespace {
// Finds the line that starts with "field:" and converts its kB figure to bytes; stoull skips the
// spaces and stops at " kB". For example, "VmHWM:   12345 kB" gives 12345 * 1024 = 12641280.
std::uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size())) * 1024;
  throw std::runtime_error(std::string("no ") + field + " in /proc/self/status");
}
}  // namespace

std::uint64_t peak_rss() { return status_kib("VmHWM"); }
std::uint64_t current_rss() { return status_kib("VmRSS"); }

// True only if /proc/self/clear_refs opened and the write and flush succeeded.
bool reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// ---- Keys ----

Keys::Keys() {
  // -W makes a key without a password. pubkey_ is the base64 of the whole public key file, comment
  // line included.
  if (!run({"minisign", "-G", "-W", "-p", dir_ / "key.pub", "-s", dir_ / "key.sec"}))
    throw std::runtime_error("minisign -G failed");
  pubkey_ = base64(vessel_test::read_file(dir_ / "key.pub"));
}

// The old signature is removed first, so a failed run cannot leave an earlier signature to be read
// back. -l asks for a legacy signature and -t sets the trusted comment when one is given. The
// result is the base64 of the whole .minisig file.
std::string Keys::sign(const Bytes& data, bool legacy, const std::string& trusted_comment) const {
  const std::string file = dir_ / "data", sig = dir_ / "data.minisig";
  vessel_test::write_file(file, std::string(data.begin(), data.end()));
  std::remove(sig.c_str());
  std::vector<std::string> argv = {"minisign", "-S", "-s", dir_ / "key.sec", "-m", file, "-x", sig};
  if (legacy) argv.emplace_back("-l");
  if (!trusted_comment.empty()) {
    argv.emplace_back("-t");
    argv.push_back(trusted_comment);
  }
  if (!run(argv)) throw std::runtime_error("minisign -S failed");
  return base64(vessel_test::read_file(sig));
}

// Made once, on first use; other_keys() holds a second, separate pair.
const Keys& trusted_keys() {
  static Keys keys;
  return keys;
}

const Keys& other_keys() {
  static Keys keys;
  return keys;
}

// The entries reach Python through a JSON file with base64 contents, so any bytes survive. Each
// entry is written under its exact name, in the order given.
Bytes make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  vessel_test::TempDir dir;
  Json spec = Json::array();
  for (const auto& [name, content] : entries) spec.push_back({name, base64(content)});
  vessel_test::write_file(dir / "entries.json", spec.dump());
  const std::string script =
      "import base64, json, sys, zipfile\n"
      "entries = json.load(open(sys.argv[1]))\n"
      "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
      "    for name, data in entries:\n"
      "        z.writestr(zipfile.ZipInfo(name), base64.b64decode(data))\n";
  if (!run({"/usr/bin/python3", "-c", script, dir / "entries.json", dir / "out.zip"}))
    throw std::runtime_error("zipfile failed");
  return bytes_of(vessel_test::read_file(dir / "out.zip"));
}

}  // namespace update_test
