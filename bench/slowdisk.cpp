// SPDX-License-Identifier: MIT
// A slow or a hung disk for the stepping benchmark: a read-only FUSE file system that passes a
// folder through and either delays every read by its size at a given rate, as a USB stick or
// a network share would, or never answers a read, as a hung network mount.
// Usage: slowdisk FOLDER MOUNTPOINT (--rate=BYTES_PER_SECOND | --hang) [FUSE options, -f...]
// Unmount with fusermount3 -u MOUNTPOINT.

#define FUSE_USE_VERSION 35

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

struct Options
{
    char *rate = nullptr;
    int hang = 0;
};

std::string g_folder;
double g_bytesPerSecond = 0;
bool g_hang = false;
// A disk serves one read at a time: concurrent reads share its rate.
std::mutex g_disk;

std::string Backing(const char *path)
{
    return g_folder + path;
}

int GetAttr(const char *path, struct stat *status, fuse_file_info *)
{
    return lstat(Backing(path).c_str(), status) == 0 ? 0 : -errno;
}

int ReadDir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
            fuse_readdir_flags)
{
    DIR *folder = opendir(Backing(path).c_str());
    if (!folder)
        return -errno;
    while (const dirent *entry = readdir(folder)) {
        struct stat status
        {
        };
        status.st_ino = entry->d_ino;
        status.st_mode = DTTOIF(entry->d_type);
        if (fill(buffer, entry->d_name, &status, 0, fuse_fill_dir_flags(0)) != 0)
            break;
    }
    closedir(folder);
    return 0;
}

int Open(const char *path, fuse_file_info *file)
{
    if ((file->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    const int descriptor = open(Backing(path).c_str(), O_RDONLY);
    if (descriptor < 0)
        return -errno;
    file->fh = static_cast<uint64_t>(descriptor);
    // The kernel's copy of what was read stays across opens, as for any real disk (a network
    // share revalidates an unchanged file and keeps it); FUSE's default drops it on each open.
    file->keep_cache = 1;
    return 0;
}

int Read(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    if (g_hang) {
        // Never answers, but gives up when the reader is killed, as a hung NFS or SMB mount's
        // reads do: the kernel holds a reader killed mid-request until the answer comes, so
        // without this no process could end while its read hangs. Unmounting ends it too.
        fuse_session *session = fuse_get_session(fuse_get_context()->fuse);
        while (!fuse_session_exited(session)) {
            if (fuse_interrupted())
                return -EINTR;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -EIO;
    }
    const std::lock_guard<std::mutex> disk(g_disk);
    const ssize_t count = pread(static_cast<int>(file->fh), buffer, size, offset);
    if (count < 0)
        return -errno;
    std::this_thread::sleep_for(std::chrono::duration<double>(double(count) / g_bytesPerSecond));
    return static_cast<int>(count);
}

int Release(const char *, fuse_file_info *file)
{
    close(static_cast<int>(file->fh));
    return 0;
}

int StatFs(const char *path, struct statvfs *status)
{
    return statvfs(Backing(path).c_str(), status) == 0 ? 0 : -errno;
}

void *Init(fuse_conn_info *, fuse_config *config)
{
    config->use_ino = 1;
    config->kernel_cache = 0;
    return nullptr;
}

// Keeps the first argument that is no option as the folder, hands the rest to FUSE.
int TakeFolder(void *, const char *argument, int key, fuse_args *)
{
    if (key != FUSE_OPT_KEY_NONOPT || !g_folder.empty())
        return 1;
    char *real = realpath(argument, nullptr);
    if (!real) {
        std::fprintf(stderr, "slowdisk: %s: %s\n", argument, std::strerror(errno));
        std::exit(2);
    }
    g_folder = real;
    std::free(real);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const fuse_opt templates[] = {
        { "--rate=%s", offsetof(Options, rate), 0 },
        { "--hang", offsetof(Options, hang), 1 },
        FUSE_OPT_END,
    };
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    Options options;
    if (fuse_opt_parse(&args, &options, templates, TakeFolder) != 0)
        return 2;
    g_hang = options.hang != 0;
    g_bytesPerSecond = options.rate ? std::strtod(options.rate, nullptr) : 0;
    if (g_folder.empty() || (!g_hang && g_bytesPerSecond <= 0)) {
        std::fprintf(stderr,
                     "usage: slowdisk FOLDER MOUNTPOINT (--rate=BYTES_PER_SECOND | --hang) "
                     "[FUSE options]\n");
        return 2;
    }

    fuse_operations operations {};
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.read = Read;
    operations.release = Release;
    operations.statfs = StatFs;
    operations.init = Init;
    const int status = fuse_main(args.argc, args.argv, &operations, nullptr);
    fuse_opt_free_args(&args);
    std::free(options.rate);
    return status;
}
