// The updater's check and download.
#include <cstdio>

#include "http.hpp"
#include "platform/app.hpp"
#include "platform/plugins/updater.hpp"

namespace platform {
namespace {

bool is_2xx(long status) { return status >= 200 && status < 300; }

// An empty string is not a number here.
bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Expects text already checked by `digits`; callers pass at most four characters, so the int
// cannot overflow.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// Gregorian rule: 1900 is not a leap year and 2000 is.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A member of the answer that must be a string when present (null counts as absent).
Result<std::optional<std::string>> optional_string(const Json& answer, const char* key) {
  // The outer Result carries a type error, and the inner optional is empty when the member is
  // absent or null.
  auto it = answer.find(key);
  if (it == answer.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return Error(std::string("`") + key + "` must be a string");
  return std::optional<std::string>(it->get<std::string>());
}

struct Installer {
  std::string url;
  std::string signature;
};

// Both members must be strings and the URL must parse, but the entry keeps the original URL text,
// not the parsed form.
Result<Installer> read_entry(const Json& entry, const std::string& where) {
  if (!entry.is_object()) return Error(where + " must be an object with `url` and `signature`");
  auto url = entry.find("url");
  auto signature = entry.find("signature");
  if (url == entry.end() || !url->is_string()) return Error(where + ".url must be a string holding a URL");
  if (signature == entry.end() || !signature->is_string()) return Error(where + ".signature must be a string");
  auto parsed = Url::parse(url->get<std::string>());
  if (!parsed) return Error(where + ".url: " + parsed.error().message);
  return Installer{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

// An empty kind makes `platform_keys` offer only the plain target-arch key.
std::string_view installer_kind(std::string_view target) {
  if (target == kTargetWindows) return "nsis";
  if (target == kTargetLinux) return "run";
  return "";
}

// The most specific key comes first: for a Windows build, "<target>-<arch>-nsis" and then
// "<target>-<arch>".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch) {
  std::string base = std::string(target) + "-" + std::string(arch);
  std::vector<std::string> keys;
  if (auto kind = installer_kind(target); !kind.empty()) keys.push_back(base + "-" + std::string(kind));
  keys.push_back(base);
  return keys;
}

// Every build that is not Windows reports the Linux target.
std::string_view current_target() {
#if defined(_WIN32)
  return kTargetWindows;
#else
  return kTargetLinux;
#endif
}

// From the build target, so each build asks for its own installer.
std::string_view current_arch() {
#if defined(__x86_64__)
  return kArchX86_64;
#elif defined(__aarch64__)
  return kArchAarch64;
#elif defined(__i386__)
  return kArchI686;
#elif defined(__arm__)
  return kArchArmv7;
#elif defined(__riscv) && __riscv_xlen == 64
  return kArchRiscv64;
#else
#error "no update architecture name for this target"
#endif
}

// The shortest valid form, "YYYY-MM-DDTHH:MM:SSZ", has exactly 20 characters, so anything shorter
// fails before any fixed-position index is read.
bool is_rfc3339(std::string_view t) {
  // full-date "T" partial-time time-offset; "T" and "Z" in either case.
  if (t.size() < 20) return false;
  if (!digits(t.substr(0, 4)) || t[4] != '-' || !digits(t.substr(5, 2)) || t[7] != '-' || !digits(t.substr(8, 2)))
    return false;
  if (t[10] != 'T' && t[10] != 't') return false;
  if (!digits(t.substr(11, 2)) || t[13] != ':' || !digits(t.substr(14, 2)) || t[16] != ':' || !digits(t.substr(17, 2)))
    return false;
  const int year = number(t.substr(0, 4)), month = number(t.substr(5, 2)), day = number(t.substr(8, 2));
  // February is given 28 days here; the leap day is added on the next line.
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  if (day > kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0)) return false;
  // A seconds value of 60 is accepted, to allow a leap second.
  if (number(t.substr(11, 2)) > 23 || number(t.substr(14, 2)) > 59 || number(t.substr(17, 2)) > 60) return false;
  std::string_view rest = t.substr(19);
  // An optional fraction must have at least one digit, and any number of digits is allowed.
  if (!rest.empty() && rest.front() == '.') {
    std::size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 1) return false;
    rest.remove_prefix(n);
  }
  // Otherwise the rest must be exactly a "+HH:MM" or "-HH:MM" offset of six characters.
  if (rest == "Z" || rest == "z") return true;
  if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || !digits(rest.substr(1, 2)) || rest[3] != ':' ||
      !digits(rest.substr(4, 2)))
    return false;
  return number(rest.substr(1, 2)) <= 23 && number(rest.substr(4, 2)) <= 59;
}

// Only the version is escaped: control bytes, bytes from 0x7f up, and '+', which a query decoder
// would read as a space. For example "1.0.0+b" becomes "1.0.0%2Bb". Target and arch are inserted
// verbatim.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string version;
  for (char c : current_version) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '+') {
      char hex[4];
      // "%%%02X" writes '%', two uppercase hex digits and the terminator, which is four bytes.
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      version += hex;
    } else {
      version += c;
    }
  }
  std::string out(endpoint);
  const std::pair<std::string_view, std::string_view> fills[] = {
      {"{{current_version}}", version}, {"{{target}}", target}, {"{{arch}}", arch}};
  for (const auto& [placeholder, value] : fills) {
    // Every occurrence is replaced. The search resumes after the inserted value, so a value that
    // contains its own placeholder is not expanded again.
    for (auto at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size()))
      out.replace(at, placeholder.size(), value);
  }
  return out;
}

Result<std::optional<FoundUpdate>> read_update_answer(std::string_view body, const SemVer& current,
                                                      std::string_view target, std::string_view arch) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return Error("the update answer is not a JSON object");
  Json& answer = *parsed;

  auto version_member = answer.find("version");
  auto name_member = answer.find("name");
  // Having both members fails just as having neither does.
  if ((version_member == answer.end()) == (name_member == answer.end()))
    return Error("the update answer needs exactly one of `version` and `name`");
  const Json& version_json = version_member != answer.end() ? *version_member : *name_member;
  if (!version_json.is_string()) return Error("the update answer's version must be a string");
  std::string_view version_text = version_json.get_ref<const std::string&>();
  while (!version_text.empty() && version_text.front() == 'v') version_text.remove_prefix(1);
  auto version = SemVer::parse(version_text);
  if (!version) return version.error();

  auto notes = optional_string(answer, "notes");
  if (!notes) return notes.error();
  auto pub_date = optional_string(answer, "pub_date");
  if (!pub_date) return pub_date.error();
  if (*pub_date && !is_rfc3339(**pub_date)) return Error("`pub_date` is not an RFC 3339 date-time");

  // The installer for this platform is chosen before the versions are compared, so an answer
  // without one fails whatever its version.
  std::optional<Installer> installer;
  if (auto platforms = answer.find("platforms"); platforms != answer.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return Error("`platforms` must be an object");
    // Every platform entry is validated, not only this build's, so one malformed entry fails the
    // whole answer.
    for (const auto& [key, entry] : platforms->items()) {
      auto read = read_entry(entry, "platforms." + key);
      if (!read) return read.error();
    }
    // The first key found wins, so the installer-kind key is preferred over the plain target-arch
    // key.
    for (const auto& key : platform_keys(target, arch)) {
      if (auto entry = platforms->find(key); entry != platforms->end()) {
        // This read cannot fail, because every entry already passed `read_entry` in the loop
        // above.
        installer = *read_entry(*entry, key);
        break;
      }
    }
    // The error names the plain target-arch key, which is the last one tried.
    if (!installer) return Error("the update answer has no installer for " + platform_keys(target, arch).back());
  } else {
    // Without `platforms`, the `url` and `signature` are read from the top level of the answer.
    auto top = read_entry(answer, "the update answer");
    if (!top) return top.error();
    installer = *top;
  }

  // An equal or older version means no update; this is not an error.
  if (!(*version > current)) return std::optional<FoundUpdate>{};
  FoundUpdate found;
  found.version = version->to_string();
  found.current_version = current.to_string();
  found.notes = std::move(*notes);
  found.pub_date = std::move(*pub_date);
  found.raw_json = std::move(answer);
  found.download_url = std::move(installer->url);
  found.signature = std::move(installer->signature);
  found.target = std::string(target);
  return std::optional<FoundUpdate>(std::move(found));
}

// The deadline is the floor plus the size divided by the rate, in ms. With size 2,500,000, rate
// 1,000,000 and floor F, the whole part is 2 and the extra is 2000 + 500 ms, giving F + 2500 ms. A
// rate of 0 gives just the floor.
std::chrono::milliseconds installer_deadline(const UpdaterTimeouts& timeouts, std::uint64_t size) {
  using std::chrono::milliseconds;
  const std::uint64_t rate = timeouts.installer_bytes_per_second;
  if (rate == 0) return timeouts.installer_floor;
  // The headroom left above the floor before milliseconds::max.
  const std::uint64_t most = static_cast<std::uint64_t>(milliseconds::max().count() - timeouts.installer_floor.count());
  const std::uint64_t whole = size / rate;
  // Compares against headroom/1000 instead of multiplying, so `whole * 1000` cannot overflow. When
  // `whole` passes the check, adding the sub-second remainder (under 1000) still fits.
  if (whole >= most / 1000) return milliseconds::max();
  const std::uint64_t extra = whole * 1000 + (size % rate) * 1000 / rate;
  return timeouts.installer_floor + milliseconds(static_cast<milliseconds::rep>(extra));
}

// ---- Builder ----

UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings, SemVer current_version)
    : settings_(std::move(settings)), current_version_(std::move(current_version)) {
  // Endpoint texts that do not parse are dropped silently, and no https check is made here, unlike
  // in `endpoints`.
  for (const auto& text : settings_.endpoints)
    if (auto url = Url::parse(text)) endpoints_.push_back(std::move(*url));
}

// One non-https URL rejects the whole list unless insecure transport is allowed; on rejection the
// current endpoints stay.
Result<void> UpdaterBuilder::endpoints(std::vector<Url> urls) {
  if (!settings_.dangerous_insecure_transport_protocol)
    for (const auto& url : urls)
      if (url.scheme != "https") return Error(std::string(kInsecureEndpointMessage));
  endpoints_ = std::move(urls);
  return {};
}

UpdaterBuilder& UpdaterBuilder::args(std::vector<std::string> args) {
  args_ = std::move(args);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::on_before_exit(std::function<void()> action) {
  before_exit_ = std::move(action);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::timeouts(UpdaterTimeouts timeouts) {
  timeouts_ = timeouts;
  return *this;
}

UpdaterBuilder& UpdaterBuilder::limits(UpdaterLimits limits) {
  limits_ = limits;
  return *this;
}

// Fails without an endpoint or a public key. Target and arch come from the build, not from
// settings.
Result<Updater> UpdaterBuilder::build() const {
  if (endpoints_.empty()) return Error("the updater has no endpoint");
  if (settings_.pubkey.empty()) return Error("the updater has no public key");
  Updater updater;
  updater.settings_ = settings_;
  updater.current_version_ = current_version_;
  updater.endpoints_ = endpoints_;
  updater.target_ = std::string(current_target());
  updater.arch_ = std::string(current_arch());
  updater.args_ = args_;
  updater.before_exit_ = before_exit_;
  updater.timeouts_ = timeouts_;
  updater.limits_ = limits_;
  return updater;
}

UpdaterBuilder updater_builder(const AppHandle& app) {
  const auto& state = app.state<UpdaterState>();
  UpdaterBuilder builder(state.settings, app.package_info().version);
  builder.timeouts(state.timeouts).limits(state.limits);
  return builder;
}

// ---- Check and download ----

Result<std::optional<FoundUpdate>> Updater::check() const {
  // An empty endpoint list returns this error; otherwise the last endpoint's failure is returned.
  Error last("the updater has no endpoint");
  // Endpoints are tried in order. Transport failures and non-2xx statuses move on to the next,
  // while 204 and any 2xx answer end the loop.
  for (const auto& endpoint : endpoints_) {
    updater_http::Request request;
    request.url = fill_endpoint(endpoint.text, target_, arch_, current_version_.to_string());
    request.headers = {{"Accept", "application/json"}};
    request.redirect_protocols = settings_.dangerous_insecure_transport_protocol ? "http,https" : "https";
    request.timeouts = timeouts_;
    request.max_body = limits_.answer;
    request.what = "the update answer";
    // The answer deadline stays fixed whatever the body size.
    request.deadline = [answer = timeouts_.answer](std::uint64_t) { return answer; };
    auto response = updater_http::get(request);
    if (!response) {
      last = response.error();
      continue;
    }
    if (response->status == 204) return std::optional<FoundUpdate>{};
    if (!is_2xx(response->status)) {
      last = Error("the update endpoint answered with status " + std::to_string(response->status));
      continue;
    }
    const auto& body = response->body;
    auto found = read_update_answer(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                                    current_version_, target_, arch_);
    // A malformed answer or a "no update" result is returned at once, without trying later
    // endpoints.
    if (!found || !*found) return found;
    (*found)->settings = settings_;
    (*found)->args = args_;
    (*found)->before_exit = before_exit_;
    // The found update carries the settings, args and exit hook along for the install step.
    return found;
  }
  return last;
}

Result<std::vector<std::uint8_t>> Updater::download(const FoundUpdate& update) const {
  auto url = Url::parse(update.download_url);
  // Rejects any installer URL that does not parse or has no host before a request is made.
  if (!url || url->host.empty()) return Error("the installer URL has no host: " + update.download_url);
  updater_http::Request request;
  request.url = update.download_url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.redirect_protocols = "http,https";  // the signature, not the transport, vouches for the bytes
  request.timeouts = timeouts_;
  request.max_body = limits_.installer;
  request.what = "the installer";
  // The deadline scales with the size passed to it, using the rate and floor from the updater's
  // timeouts.
  request.deadline = [timeouts = timeouts_](std::uint64_t size) { return installer_deadline(timeouts, size); };
  auto response = updater_http::get(request);
  if (!response) return response.error();
  if (!is_2xx(response->status))
    return Error("the installer download answered with status " + std::to_string(response->status));
  // Verified in place and moved out: the caller keeps the very bytes that were checked. A
  // failure frees them when `response` goes.
  if (auto verified = verify_minisign(response->body, update.signature, settings_.pubkey); !verified)
    return verified.error();
  return std::move(response->body);
}

}  // namespace platform
