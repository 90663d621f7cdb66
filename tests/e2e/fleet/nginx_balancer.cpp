#include "nginx_balancer.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/process_events.h"

extern char** environ;

namespace kvo::service::testing {

namespace {

namespace fs = std::filesystem;

// A loopback socket already listening on a port the kernel picked; nginx takes it over (its
// NGINX variable names inherited sockets), so no other process can take the port in between and
// connections made before nginx is ready wait in the backlog. Non-blocking, as nginx keeps the
// sockets it opens itself: a worker that finds the connection taken by the other must not block
// in accept().
int ListeningSocket() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4096) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("no loopback socket for nginx");
    }
    return fd;
}

int PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no port for nginx");
    return ntohs(address.sin_port);
}

// argv or envp for posix_spawn: the strings' pointers, then null.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string TlsLines(const std::optional<NginxBalancer::Tls>& tls) {
    if (!tls) {
        return {};
    }
    return "        ssl_certificate " + tls->cert.string() + ";\n        ssl_certificate_key " +
           tls->key.string() + ";\n";
}

std::string Config(const fs::path& folder, int port, const std::vector<int>& upstreams,
                   const std::optional<NginxBalancer::Tls>& tls) {
    std::string servers;
    for (const int upstream : upstreams)
        servers += "        server 127.0.0.1:" + std::to_string(upstream) + ";\n";
    const std::string f = folder.string();
    // Bodies are held in memory (the log shows them); answers stream through unbuffered, so no
    // temporary file is written by a worker that runs as nobody.
    return "worker_processes 2;\n"
           "pid " +
           f +
           "/nginx.pid;\n"
           "error_log " +
           f +
           "/error.log warn;\n"
           "events { worker_connections 1024; }\n"
           "http {\n"
           "    log_format fleet escape=json '{\"status\":\"$status\",\"upstream\":"
           "\"$upstream_addr\",\"method\":\"$request_method\",\"uri\":\"$request_uri\","
           "\"body\":\"$request_body\"}';\n"
           "    access_log " +
           f +
           "/access.log fleet;\n"
           "    client_body_temp_path " +
           f +
           "/body;\n"
           "    proxy_temp_path " +
           f +
           "/proxy;\n"
           "    fastcgi_temp_path " +
           f +
           "/fastcgi;\n"
           "    uwsgi_temp_path " +
           f +
           "/uwsgi;\n"
           "    scgi_temp_path " +
           f +
           "/scgi;\n"
           "    client_max_body_size 8m;\n"
           "    client_body_buffer_size 8m;\n"
           "    upstream kvo {\n" +
           servers +
           "        keepalive 64;\n"
           "    }\n"
           "    server {\n"
           "        listen 127.0.0.1:" +
           std::to_string(port) + (tls ? " ssl" : "") + " backlog=4096;\n" + TlsLines(tls) +
           "        location / {\n"
           "            proxy_pass http://kvo;\n"
           "            proxy_http_version 1.1;\n"
           "            proxy_set_header Connection \"\";\n"
           "            proxy_set_header Host $http_host;\n" +
           std::string(tls ? "            proxy_set_header X-Forwarded-For $remote_addr;\n" : "") +
           "            proxy_buffering off;\n"
           "        }\n"
           "    }\n"
           "}\n";
}

}  // namespace

NginxBalancer::NginxBalancer(const fs::path& folder, const std::vector<int>& upstream_ports,
                             const std::optional<Tls>& tls)
    : folder_(folder) {
    const int listening = ListeningSocket();
    port_ = PortOf(listening);
    fs::create_directories(folder_);
    const fs::path config = folder_ / "nginx.conf";
    std::ofstream(config) << Config(folder_, port_, upstream_ports, tls);
    std::vector<std::string> args = {"/usr/sbin/nginx",
                                     "-p",
                                     folder_.string(),
                                     "-c",
                                     config.string(),
                                     "-e",
                                     (folder_ / "error.log").string(),
                                     "-g",
                                     "daemon off;"};
    std::vector<std::string> environment = {"NGINX=" + std::to_string(listening) + ";"};
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    const int spawned = posix_spawn(&pid_, args[0].c_str(), nullptr, nullptr, Pointers(args).data(),
                                    Pointers(environment).data());
    close(listening);  // nginx holds it now; with nginx gone, connections are refused
    if (spawned != 0)
        throw std::runtime_error("Can't start nginx (package nginx)");
    // nginx writes its pid file once it has read its configuration and taken the socket over;
    // one that fails writes its error log and ends. The bound is a hang guard.
    bool ended = false;
    const bool started = kvo::testing::WaitInFolder(folder_, std::chrono::seconds(120), [&] {
        ended = waitpid(pid_, nullptr, WNOHANG) != 0;
        return ended || fs::exists(folder_ / "nginx.pid");
    });
    if (ended || !started) {
        std::ifstream log(folder_ / "error.log");
        throw std::runtime_error("nginx did not start: " +
                                 std::string(std::istreambuf_iterator<char>(log), {}));
    }
}

bool NginxBalancer::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    return kvo::testing::WaitInFolder(folder_, limit, [&] { return AccessLog().size() >= count; });
}

NginxBalancer::~NginxBalancer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

// Rereads the whole file on each call, so counts accumulate over rounds: with 30 entries before a
// round, the test waiting for 2 * 8 more looks for 46. A file that can't be opened gives an empty
// list.
std::vector<std::string> NginxBalancer::AccessLog() const {
    std::ifstream in(folder_ / "access.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace kvo::service::testing
