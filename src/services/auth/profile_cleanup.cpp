#include "services/auth/profile_cleanup.h"

#include "core/core_controller.h"
#include "core/worker_task.h"
#include "state/app_path.h"

#include <QDir>
#include <QFile>

namespace kerravo {

QCoro::Task<> clearProfileEffect(const AppPath *paths, CoreController &core, QString id, Clock *clock) {
    const std::optional<QString> document = paths->profilePath(id);
    if (!document)
        co_return;
    const QString providers = QDir(paths->providersRootPath()).filePath(id);
    // Label and job are locals: temporaries inside an awaited expression are
    // destroyed twice by the compiler's coroutine lowering.
    const QString label = QStringLiteral("clearEffect");
    auto job = [path = *document]() {
        if (QFile::exists(path))
            QFile::remove(path);
        return true;
    };
    try {
        co_await runWorkerTask(label, std::move(job), clock);
    } catch (const std::exception &) {
        // The folder below goes even when the document could not.
    }
    try {
        co_await core.deleteFile(providers);
    } catch (const std::exception &) {
    }
}

} // namespace kerravo
