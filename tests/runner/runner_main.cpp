// main() of a folder's test executable: `tests_ui TestWordCard [QtTest options]` runs one test
// class in this process, as its own executable did before; `--list` names them all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace corvane_tests {

using RunTest = int (*)(int argc, char **argv);

namespace {
std::map<std::string, RunTest> &registry()
{
    static std::map<std::string, RunTest> tests;
    return tests;
}
} // namespace

bool add(const char *name, RunTest run)
{
    // Two classes of one name in a folder would leave one of them never run, silently.
    if (!registry().emplace(name, run).second) {
        std::fprintf(stderr, "two test classes named %s in one test executable\n", name);
        std::abort();
    }
    return true;
}

} // namespace corvane_tests

int main(int argc, char **argv)
{
    const auto &tests = corvane_tests::registry();
    if (argc < 2 || std::strcmp(argv[1], "--list") == 0) {
        std::printf("usage: %s TEST_CLASS [QtTest options]\n", argv[0]);
        for (const auto &[name, run] : tests)
            std::printf("  %s\n", name.c_str());
        return argc < 2 ? 2 : 0;
    }
    const auto found = tests.find(argv[1]);
    if (found == tests.end()) {
        std::fprintf(stderr, "no test class named %s here (--list names them)\n", argv[1]);
        return 2;
    }
    // The class runs as if it were the program: its name takes the place of argv[0].
    std::vector<char *> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    int count = argc - 1;
    return found->second(count, args.data());
}
