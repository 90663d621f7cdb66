/*
 * Runs a throwaway PostgreSQL server for tests, with its data, log and socket in one folder under
 * /tmp. Construction makes the folder, runs initdb and starts the server; Stop and Kill end it in
 * two different ways, and Start can then bring it up again on the same data. The flag started_
 * links these steps: destruction stops the server only while it is set, then deletes the folder.
 * The server's programs run through RunAsServer, which changes to the user nobody under root,
 * because PostgreSQL refuses to run as root. Clients connect through the socket in the folder, so
 * several clusters can use port number 5432 side by side.
 */
#include "postgres_cluster.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "postgres_connection.h"
#include "process_runner.h"

namespace kvo::service::testing {

namespace {

namespace fs = std::filesystem;

// The newest server of Debian's postgresql packages.
fs::path ServerBin() {
    fs::path best;
    // With an error code the iterator does not throw when the folder is missing; the loop then
    // runs zero times and the clearer message below is thrown.
    std::error_code error;
    for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const fs::path bin = version.path() / "bin";
        // A version folder without initdb, as a client-only installation leaves it, does not
        // count.
        if (fs::exists(bin / "initdb") && (best.empty() || bin > best)) {
            best = bin;
        }
    }
    if (best.empty()) {
        throw std::runtime_error(
            "No PostgreSQL server in /usr/lib/postgresql (package postgresql)");
    }
    return best;
}

// A file that can't be opened gives an empty text, so a missing log does not hide the error being
// reported.
std::string FileText(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

PostgresCluster::PostgresCluster(const std::string& password)
    : bin_(ServerBin()), password_(password) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char name[] = "/tmp/kvo-pg-XXXXXX";
    if (!mkdtemp(name)) {
        throw std::runtime_error("Can't make a folder for the test database");
    }
    folder_ = name;
    // mkdtemp gives the folder to its maker alone, so under root the server's user could not enter
    // it without this change of owner.
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody || chown(name, nobody->pw_uid, nobody->pw_gid) != 0) {
            throw std::runtime_error("Can't hand the test database folder to nobody");
        }
    }
    const std::string data = (folder_ / "data").string();
    std::vector<std::string> initdb = {(bin_ / "initdb").string(),
                                       "-D",
                                       data,
                                       "-U",
                                       "kvo",
                                       "--no-sync",
                                       "-E",
                                       "UTF8",
                                       "--locale=C"};
    if (password.empty()) {
        initdb.push_back("--auth=trust");
    } else {
        const fs::path file = folder_ / "password";
        std::ofstream(file) << password << '\n';
        initdb.insert(initdb.end(), {"--auth=scram-sha-256", "--pwfile=" + file.string()});
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (chown(file.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                throw std::runtime_error("Can't hand the password file to nobody");
            }
        }
    }
    // The exit code of initdb is not looked at here. If it failed, Start fails as well, and its
    // output is put in front of that error.
    const std::string made = RunAsServer(initdb);
    try {
        Start();
    } catch (const std::runtime_error& e) {
        // A constructor that throws gets no destructor call, so the folder has to be removed here.
        fs::remove_all(folder_);
        throw std::runtime_error(made + e.what());
    }
}

// Opens no TCP port: the empty listen_addresses leaves only the socket in the folder. Also used to
// bring the server back after Stop or Kill.
void PostgresCluster::Start() {
    const std::string options = "-c listen_addresses='' -c unix_socket_directories='" +
                                folder_.string() +
                                "' -c max_connections=200 -c fsync=off -c synchronous_commit=off "
                                "-c full_page_writes=off";
    const std::string started =
        RunAsServer({(bin_ / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-l",
                     (folder_ / "server.log").string(), "-w", "-o", options, "start"});
    // RunAsServer returns output but no exit code, so success is read from the socket file. A
    // socket file left over from a killed server would pass for a running one, which is why Kill
    // removes it.
    started_ = fs::exists(folder_ / ".s.PGSQL.5432");
    if (!started_) {
        throw std::runtime_error("PostgreSQL did not start: " + started +
                                 FileText(folder_ / "server.log"));
    }
}

void PostgresCluster::Kill() {
    std::vector<int> ends;
    for (const int process : ServerProcesses()) {
        // The handle is taken before the kill, so the wait below follows this very process even if
        // its number is used again. The postmaster comes first in the list and so dies before it
        // can replace its children.
        ends.push_back(static_cast<int>(syscall(SYS_pidfd_open, process, 0)));
        kill(process, SIGKILL);
    }
    for (const int end : ends) {
        pollfd gone = {end, POLLIN, 0};
        // A process that had already ended may give no handle, and there is nothing to wait for.
        // Otherwise the handle becomes readable once the process ends, even if nobody has reaped
        // it.
        if (end >= 0) {
            poll(&gone, 1, -1);
            close(end);
        }
    }
    // What a crashed server leaves for the next start to clear. Here the dead postmaster may
    // stay a zombie (nothing reaps it in a container), so its lock files would look held: they
    // go, with the shared memory segment postmaster.pid names (its last line: key and id).
    const fs::path lock = folder_ / "data" / "postmaster.pid";
    std::string line, last;
    for (std::ifstream in(lock); std::getline(in, line);) {
        last = line;
    }
    std::istringstream segment(last);
    long key = 0;
    int id = -1;
    if (segment >> key >> id) {
        shmctl(id, IPC_RMID, nullptr);
    }
    fs::remove(lock);
    fs::remove(folder_ / ".s.PGSQL.5432");
    fs::remove(folder_ / ".s.PGSQL.5432.lock");
    started_ = false;
}

// An immediate shutdown skips the final checkpoint, so the next Start goes through crash recovery.
void PostgresCluster::Stop() {
    RunAsServer({(bin_ / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-m", "immediate",
                 "-w", "stop"});
    started_ = false;
}

PostgresCluster::~PostgresCluster() {
    if (started_) {
        Stop();
    }
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    fs::remove_all(folder_, error);
}

// Runs a program and returns only its output; callers must judge success by other signs. Under
// root, setpriv first takes on the ids of nobody and drops the extra groups. The C locale keeps
// messages untranslated.
std::string PostgresCluster::RunAsServer(const std::vector<std::string>& args) const {
    std::vector<std::string> argv;
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        argv = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, {{"LC_ALL", "C"}}).output;
}

// A host that is a folder makes libpq use the Unix socket in it. The password is left out even
// when the cluster has one.
std::string PostgresCluster::Url(const std::string& database) const {
    return "postgresql://kvo@/" + database + "?host=" + folder_.string() + "&port=5432";
}

std::string PostgresCluster::CreateDatabase() {
    // The counter rises before each use, so no two databases of a cluster share a name.
    const std::string name = "kvo_" + std::to_string(++databases_);
    const std::string admin_url = password_.empty()
                                      ? Url("postgres")
                                      : "postgresql://kvo:" + password_ +
                                            "@/postgres?host=" + folder_.string() + "&port=5432";
    PostgresConnection admin(admin_url);
    admin.Execute(("CREATE DATABASE " + name).c_str());
    return Url(name);
}

// Needs a running server. The first line of postmaster.pid is the postmaster's number, and the
// sessions and helpers are its direct children, which Linux lists under /proc. The result is a
// snapshot: a session opened later is not in it.
std::vector<int> PostgresCluster::ServerProcesses() const {
    std::ifstream pid_file(folder_ / "data" / "postmaster.pid");
    int postmaster = 0;
    pid_file >> postmaster;
    std::vector<int> processes = {postmaster};
    std::ifstream children("/proc/" + std::to_string(postmaster) + "/task/" +
                           std::to_string(postmaster) + "/children");
    for (int child = 0; children >> child;) {
        processes.push_back(child);
    }
    return processes;
}

}  // namespace kvo::service::testing
