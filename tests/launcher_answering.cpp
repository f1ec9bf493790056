// quorvel-launcher for the tests: the launcher's own code, with its first-run question answered
// from the first argument instead of a dialog, so a test can run the whole launcher, from the
// question to the application started in the data folder, without a user.
//
//   quorvel-launcher-answering empty|demo|cancel|import=LEGACY [launcher options]
//
// The question is answered once; asked again after a failure, the answer is 取消. Messages
// meant for the user go to stderr, the import's report to stdout.
#include "tools/launcher/launch.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace {

class AnsweringUi : public launcher::FirstRunUi {
public:
    AnsweringUi(launcher::Start answer, QString legacy) : m_answer(answer), m_legacy(std::move(legacy)) {}
    launcher::Start choose(const QString&) override
    {
        return std::exchange(m_answer, launcher::Start::Cancel);
    }
    QString legacyFile() override { return m_legacy; }
    bool serverDetails(launcher::ServerDetails&) override { return false; }
    void working(const QString&) override {}
    void toolOutput(const QString&) override {}
    void waiting(const QString&, const std::function<void()>&) override {}
    void doneWorking() override {}
    void failed(const QString& message) override
    {
        std::fprintf(stderr, "quorvel-launcher: %s\n", qPrintable(message));
    }
    void imported(const QString& report) override { std::printf("%s\n", qPrintable(report)); }

private:
    launcher::Start m_answer;
    QString m_legacy;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: quorvel-launcher-answering empty|demo|cancel|import=LEGACY [options]\n", stderr);
        return 2;
    }
    const QString answer = QString::fromLocal8Bit(argv[1]);
    launcher::Start start = launcher::Start::Cancel;
    QString legacy;
    if (answer == QLatin1String("empty"))
        start = launcher::Start::Empty;
    else if (answer == QLatin1String("demo"))
        start = launcher::Start::Demo;
    else if (answer.startsWith(QLatin1String("import="))) {
        start = launcher::Start::Import;
        legacy = answer.mid(7);
    } else if (answer != QLatin1String("cancel")) {
        std::fprintf(stderr, "quorvel-launcher-answering: unknown answer %s\n", argv[1]);
        return 2;
    }

    std::vector<char*> args{argv[0]};
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    return launcher::run(int(args.size()) - 1, args.data(), [start, legacy] {
        return std::make_unique<AnsweringUi>(start, legacy);
    });
}
