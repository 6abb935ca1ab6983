// Stands in for the library program in the program-start tests. Writes what it was started with
// into "<its own path>.report" and exits:
//   pid <its process id>
//   arguments <count, without the program itself>
//   fd <number> <what it refers to>       one line per open descriptor
// The report appears whole (written beside it, then renamed), so a test never reads half of it.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    std::string report = "pid " + std::to_string (getpid()) + "\narguments " + std::to_string (argc - 1) + "\n";

    DIR* folder = opendir ("/proc/self/fd");
    if (folder == nullptr)
        return 1;
    const int listing = dirfd (folder);

    while (const dirent* entry = readdir (folder))
    {
        if (entry->d_name[0] == '.' || std::atoi (entry->d_name) == listing)
            continue;
        char target[4096] = {};
        const auto length = readlink ((std::string ("/proc/self/fd/") + entry->d_name).c_str(), target, sizeof (target) - 1);
        report += std::string ("fd ") + entry->d_name + " " + (length > 0 ? std::string (target, (size_t) length) : "?") + "\n";
    }
    closedir (folder);

    const std::string path = std::string (argv[0]) + ".report";
    std::FILE* out = std::fopen ((path + ".part").c_str(), "w");
    if (out == nullptr)
        return 1;
    std::fputs (report.c_str(), out);
    std::fclose (out);
    return std::rename ((path + ".part").c_str(), path.c_str()) == 0 ? 0 : 1;
}
