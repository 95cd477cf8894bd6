#include "tools/stress/process_counts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace qelvano::stress {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcMalloc = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kGlibcMalloc = false;
#else
constexpr bool kGlibcMalloc = true;
#endif
#else
constexpr bool kGlibcMalloc = true;
#endif

int Entries(const char *dir)
{
    int n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(dir, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        ++n;
    return n;
}

std::string Mb(int64_t kb) { return std::to_string(kb / 1024) + " MB"; }

// glibc maps each thread heap at an address aligned to its greatest size, 64 MB on 64-bit
// machines, with the part not yet used inaccessible behind it.
constexpr unsigned long kThreadHeapAlignment = 64ul << 20;

// Resident kB of the main heap and of the anonymous, 64 MB-aligned mappings that are the
// thread heaps, from /proc/self/smaps.
int64_t HeapResidentKb()
{
    std::ifstream smaps("/proc/self/smaps");
    int64_t total = 0;
    bool heap = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long start = 0, end = 0, offset = 0, inode = 0;
        char perms[8] = {}, device[16] = {}, name[64] = {};
        const int fields = std::sscanf(line.c_str(), "%lx-%lx %7s %lx %15s %lu %63s", &start, &end, perms,
                                       &offset, device, &inode, name);
        if (fields >= 6) {
            const std::string_view n = fields == 7 ? name : "";
            heap = n == "[heap]" || (n.empty() && inode == 0 && start % kThreadHeapAlignment == 0);
            continue;
        }
        if (heap && line.rfind("Rss:", 0) == 0)
            total += std::atoll(line.c_str() + 4);
    }
    return total;
}

// The value of attribute `name` in the element at the start of `element`.
int64_t Attribute(std::string_view element, std::string_view name)
{
    const size_t at = element.substr(0, element.find('>')).find(std::string(name) + "=\"");
    return at == std::string_view::npos ? 0 : std::atoll(element.data() + at + name.size() + 2);
}

// Counts the arenas and adds up their top chunks from malloc_info's report: per arena, the
// free bytes ("rest") count the top chunk and the binned free chunks, which are listed.
void ReadArenas(HeapCounts &c)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (!out)
        return;
    malloc_info(0, out);
    std::fclose(out);
    const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    std::string_view rest(text, size);
    for (size_t at; (at = rest.find("<heap nr=")) != std::string_view::npos;) {
        rest.remove_prefix(at);
        const std::string_view heap = rest.substr(0, rest.find("</heap>"));
        rest.remove_prefix(heap.size());
        int64_t binned = 0, free = 0;
        for (size_t e = heap.find('<', 1); e != std::string_view::npos; e = heap.find('<', e + 1)) {
            const std::string_view element = heap.substr(e);
            if (element.starts_with("<size ") || element.starts_with("<unsorted "))
                binned += Attribute(element, "total");
            else if (element.starts_with("<total type=\"rest\""))
                free = Attribute(element, "size");
        }
        if (c.arenas++ > 0) // the main heap's top is trimmed
            c.topsKb += std::max<int64_t>(free - binned, 0) / 1024;
    }
}

} // namespace

std::string ProcessCounts::Text() const
{
    return "threads " + std::to_string(threads) + ", fds " + std::to_string(fds) + ", resident " + Mb(residentKb) +
           ", shm segments " + std::to_string(shmSegments);
}

ProcessCounts ReadProcessCounts()
{
    ProcessCounts c;
    c.threads = Entries("/proc/self/task");
    c.fds = Entries("/proc/self/fd") - 1; // the directory being read
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    c.residentKb = resident * (sysconf(_SC_PAGESIZE) / 1024);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/SYSV") != std::string::npos)
            ++c.shmSegments;
    return c;
}

std::string HeapCounts::Text() const
{
    if (!known)
        return "(not glibc's malloc)";
    return "in use " + std::to_string(inUseKb) + " kB, free " + Mb(freeKb) + " (tops of thread heaps " +
           Mb(topsKb) + ") in " + std::to_string(arenas) + " arenas, heaps resident " + Mb(residentKb);
}

HeapCounts ReadHeapCounts()
{
    HeapCounts c;
    if (!kGlibcMalloc)
        return c;
    c.known = true;
    const struct mallinfo2 info = mallinfo2();
    c.inUseKb = int64_t((info.uordblks + info.hblkhd) / 1024);
    c.freeKb = int64_t(info.fordblks / 1024);
    c.residentKb = HeapResidentKb();
    ReadArenas(c);
    return c;
}

} // namespace qelvano::stress
