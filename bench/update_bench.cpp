// The self-updater's speed on loopback, used by bench/update_bench.sh.
//
//   reelkit_update_bench serve DIR          serves DIR's files from memory on 127.0.0.1 ("@PORT@"
//                                           in .json files replaced), prints "port N", serves
//                                           until standard input closes
//   reelkit_update_bench check URL KEY N    N checks against the manifest at URL; prints the
//                                           median in ms
//   reelkit_update_bench install URL KEY EXE N
//                                           N downloads + verifications + installs over EXE;
//                                           prints the median throughput in MB/s
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "desktop/main_loop.h"
#include "updater/self_update.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using reelkit::updater::UpdaterSettings;

// Maps each request path "/name" to the file's bytes. load fills it once, and handle only reads it
// afterwards.
std::map<std::string, std::string> g_files;  // "/name" -> bytes

// Every path is looked up as given, and unknown paths get 404. SOUP_MEMORY_STATIC hands out the
// map's own bytes, so entries must not change while they are being served.
void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
    auto it = g_files.find(path);
    if (it == g_files.end()) {
        soup_server_message_set_status(message, 404, nullptr);
        return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_STATIC,
                                     it->second.data(), it->second.size());
}

// Every "@PORT@" in a .json file becomes the server's port, so a manifest can name its artifact.
void load(const fs::path& dir, unsigned port) {
    // Reads every directory entry whole, in binary.
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        if (entry.path().extension() == ".json") {
            for (auto at = bytes.find("@PORT@"); at != std::string::npos; at = bytes.find("@PORT@"))
                bytes.replace(at, 6, std::to_string(port));
        }
        g_files["/" + entry.path().filename().string()] = std::move(bytes);
    }
}

int serve(const fs::path& dir) {
    // Server creation, file loading and teardown all go through loop.run_sync.
    reelkit::desktop::MainLoop loop;
    SoupServer* server = nullptr;
    unsigned port = 0;
    loop.run_sync([&] {
        server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server, nullptr, handle, nullptr, nullptr);
        // Port 0 lets the system pick a port. If listening fails, port stays 0 and serve returns
        // 1.
        if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return;
        GSList* uris = soup_server_get_uris(server);
        // The port is read from the first URI the server reports.
        port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    });
    if (port == 0) return 1;
    // Loading waits until the port is known, because the manifests must contain it.
    loop.run_sync([&] { load(dir, port); });
    // endl flushes, so the driving script can read the port at once.
    std::cout << "port " << port << std::endl;
    std::string ignored;
    // Serves until standard input reaches end of file; the lines read are discarded.
    while (std::getline(std::cin, ignored)) {
    }
    loop.run_sync([&] { g_object_unref(server); });
    return 0;
}

// Returns the upper median and needs at least one value. For example, {3, 1, 4, 2} sorts to {1, 2,
// 3, 4} and index 2 gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Times each whole check_for_update call. It stops with 1 at the first error or when no update is
// offered, so every timed run saw an offer.
int check(const UpdaterSettings& settings, int runs) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto offer = reelkit::updater::check_for_update(settings);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!offer || !*offer) {
            std::cerr << (offer ? "no update offered" : offer.error()) << "\n";
            return 1;
        }
    }
    std::cout << median(ms) << "\n";
    return 0;
}

// Each run checks again to get a fresh offer, but only download_and_install is timed.
int install(const UpdaterSettings& settings, int runs) {
    std::vector<double> rates;
    for (int i = 0; i < runs; ++i) {
        auto offer = reelkit::updater::check_for_update(settings);
        if (!offer || !*offer) return 1;
        const auto start = Clock::now();
        auto installed = reelkit::updater::download_and_install(settings, **offer, {});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!installed) {
            std::cerr << installed.error() << "\n";
            return 1;
        }
        // Throughput is the executable's size after the install, in bytes / 1e6 / seconds. For
        // example, 50,000,000 bytes in 0.5 s gives 100 MB/s.
        rates.push_back(static_cast<double>(fs::file_size(settings.executable)) / 1e6 / seconds);
    }
    std::cout << median(rates) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "serve") return serve(args[1]);
    UpdaterSettings settings;
    // This fixed version is what the updater is told is installed.
    settings.current_version = "1.3.3";
    if (args.size() == 4 && args[0] == "check") {
        settings.endpoint = args[1];
        settings.public_key = args[2];
        // A check installs nothing, so the executable path is set to one that does not exist.
        settings.executable = "/nonexistent";
        return check(settings, std::stoi(args[3]));
    }
    if (args.size() == 5 && args[0] == "install") {
        settings.endpoint = args[1];
        settings.public_key = args[2];
        settings.executable = args[3];
        return install(settings, std::stoi(args[4]));
    }
    std::cerr << "usage: see the head of bench/update_bench.cpp\n";
    return 2;
}
