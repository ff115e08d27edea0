/*
 * Finds fixture disks, their oracle outputs and the command-line tool through paths fixed at build
 * time. Also provides file, hashing, scratch-folder and subprocess helpers. Sha256 keeps an
 * OpenSSL digest context behind a void pointer, so the header needs no OpenSSL include; sha256Hex
 * and sha256OfFile each drive one instance. mmlsPartitions reads its rows through oracleText.
 */
#include "support/Fixtures.h"

#include <openssl/evp.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace brindle::test {

namespace fs = std::filesystem;

fs::path fixturePath(const std::string& name) { return fs::path(BRINDLE_FIXTURE_DIR) / (name + ".vhdx"); }

fs::path oracleDir(const std::string& name) { return fs::path(BRINDLE_ORACLE_DIR) / (name + ".oracle"); }

std::string oracleText(const std::string& name, const std::string& file) {
  std::ifstream in(oracleDir(name) / file);
  if (!in) throw std::runtime_error("no oracle " + name + "/" + file);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

fs::path cliPath() { return BRINDLE_CLI; }

// The context is set up for SHA-256 here, and hex finalises it, so hex belongs once, after every
// update.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr); }

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::span<const uint8_t> data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &len);
  // Each digest byte gives two lowercase digits, high nibble first: 0x3c becomes "3c".
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

std::string sha256Hex(std::span<const uint8_t> data) {
  Sha256 h;
  h.update(data);
  return h.hex();
}

std::string sha256OfFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  Sha256 h;
  std::vector<uint8_t> buf(1 << 20);
  while (in) {
    in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    // The last read may stop short or return nothing; only the gcount bytes it actually read are
    // hashed.
    h.update(std::span(buf.data(), static_cast<size_t>(in.gcount())));
  }
  return h.hex();
}

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, std::span<const uint8_t> data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // create_directory returns false when the name already exists, so another random name is
    // tried; after 100 such collisions the constructor throws.
    path_ = fs::temp_directory_path() / ("brindle-test-" + std::to_string(rd()));
    if (fs::create_directory(path_)) return;
  }
  throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

RunResult run(const std::string& commandLine) {
  RunResult r;
  FILE* p = ::popen(commandLine.c_str(), "r");
  // If the process cannot start, the result is status -1 with empty output.
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  // A process ended by a signal also reports -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::vector<MmlsSlot> mmlsPartitions(const std::string& fixture) {
  std::istringstream in(oracleText(fixture, "mmls.txt"));
  std::vector<MmlsSlot> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::string slot, kind;
    uint64_t start = 0, end = 0;
    // Lines without a slot, a kind and two numbers, such as headings, are skipped.
    if (!(row >> slot >> kind >> start >> end)) continue;
    // Rows whose second column is Meta or starts with dashes are dropped, leaving only partitions.
    if (kind == "Meta" || kind.starts_with("---")) continue;
    out.push_back({start, end});
  }
  return out;
}

}  // namespace brindle::test
