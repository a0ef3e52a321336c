// SPDX-License-Identifier: BSD-3-Clause
// The floor of a cold login: a process that links only SQLCipher and libcurl, opens the
// store's file with the same key and cipher format (creating it on a first run, as the store
// does), sends the two requests a login sends (recorded by the parent) on a new connection,
// checks their HTTP status and says "logged in". No Qt, no library.
//
//   floorlogin dbFile password caFile serviceUrl requestsFile

#include <curl/curl.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Request
{
    std::string path;
    std::vector<std::string> headers;
    std::string body;
};

bool readString(std::ifstream& in, std::string& out)
{
    uint32_t n = 0;
    if (!in.read(reinterpret_cast<char*>(&n), sizeof n) || n > (64u << 20)) {
        return false;
    }
    out.resize(n);
    return n == 0 || static_cast<bool>(in.read(&out[0], n));
}

bool readRequests(const char* file, std::vector<Request>& out)
{
    std::ifstream in(file, std::ios::binary);
    for (int r = 0; r < 2; ++r) {
        Request q;
        uint32_t count = 0;
        if (!readString(in, q.path) || !in.read(reinterpret_cast<char*>(&count), sizeof count)
            || count > 1000) {
            return false;
        }
        q.headers.resize(count);
        for (std::string& h : q.headers) {
            if (!readString(in, h)) {
                return false;
            }
        }
        if (!readString(in, q.body)) {
            return false;
        }
        out.push_back(q);
    }
    return true;
}

bool exec(sqlite3* c, const char* sql)
{
    return sqlite3_exec(c, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool openStore(const char* path, const std::string& key)
{
    sqlite3* c = nullptr;
    bool ok = sqlite3_open_v2(path, &c,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr)
            == SQLITE_OK
        && sqlite3_key(c, key.data(), int(key.size())) == SQLITE_OK
        && exec(c, "PRAGMA cipher_page_size = 1024") && exec(c, "PRAGMA kdf_iter = 64000")
        && exec(c, "PRAGMA cipher_use_hmac = ON") && exec(c, "SELECT count(*) FROM sqlite_master")
        && exec(c, "PRAGMA journal_mode=WAL")
        && exec(c, "CREATE TABLE IF NOT EXISTS floor_probe (a INTEGER)");
    sqlite3_close_v2(c);
    return ok;
}

size_t discard(char*, size_t size, size_t n, void*)
{
    return size * n;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: floorlogin db password ca url requests\n");
        return 2;
    }
    std::vector<Request> requests;
    if (!readRequests(argv[5], requests)) {
        std::fprintf(stderr, "floorlogin: cannot read %s\n", argv[5]);
        return 2;
    }
    if (!openStore(argv[1], argv[2])) {
        std::fprintf(stderr, "floorlogin: store refused\n");
        return 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    if (!curl) {
        return 1;
    }
    curl_easy_setopt(curl, CURLOPT_CAINFO, argv[3]);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    for (const Request& r : requests) {
        curl_slist* list = nullptr;
        for (const std::string& h : r.headers) {
            list = curl_slist_append(list, h.c_str());
        }
        const std::string url = std::string(argv[4]) + r.path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(r.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        long status = 0;
        const CURLcode rc = curl_easy_perform(curl);
        if (rc == CURLE_OK) {
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(list);
        if (status != 200) {
            std::fprintf(stderr, "floorlogin: %s answered %ld (%s)\n", r.path.c_str(), status,
                curl_easy_strerror(rc));
            return 1;
        }
    }
    curl_easy_cleanup(curl);
    std::printf("logged in\n");
    std::fflush(stdout);
    return 0;
}
