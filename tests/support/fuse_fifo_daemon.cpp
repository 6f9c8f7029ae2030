// The daemon of the tests' FUSE file system: a root folder holding one FIFO,
// /fifo. The kernel is told to cache nothing, so that every look at the
// FIFO's attributes comes here.

#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fuse.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void *start(struct fuse_conn_info * /*connection*/, struct fuse_config *config)
{
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

int get_attributes(const char *path, struct stat *status, struct fuse_file_info * /*file*/)
{
    memset(status, 0, sizeof *status);
    status->st_uid = getuid();
    status->st_gid = getgid();
    if (strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, "/fifo") == 0) {
        status->st_mode = S_IFIFO | 0600;
        status->st_nlink = 1;
        return 0;
    }
    return -ENOENT;
}

}  // namespace

int main(int argc, char *argv[])
{
    struct fuse_operations operations = {};
    operations.init = start;
    operations.getattr = get_attributes;
    return fuse_main(argc, argv, &operations, nullptr);
}
