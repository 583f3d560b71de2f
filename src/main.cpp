#include "app_startup.h"
#include "utils/app_error.h"
#include "utils/crash_handler.h"

#include <QString>

int main(int argc, char **argv)
{
    prepare_process(argc > 0 ? argv[0] : nullptr);
    try {
        return run_gui(argc, argv);
    } catch (...) {
        const QString report = QString::fromStdString(describe_current_exception());
        _write_error_log(report);
        std::fprintf(stderr, "%s\n", report.toUtf8().constData());
        return 1;
    }
}
