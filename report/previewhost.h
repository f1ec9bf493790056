#pragma once
// What a preview needs from the report that opened it: the page design it draws with, printing,
// printer setup and saving PDF files. The preview sees its owner only through this, so the
// report can open previews without the two headers depending on each other.
#include "report/reportengine.h"

#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace report {

class PreviewWindow;

// How a print went, for the preview to say.
struct PrintOutcome {
    bool printed = false;  // false: cancelled, nothing printed
    bool waiting = false;  // the job waits in a paused queue
    QString message;       // printer and job number, or the PDF file written
};

// A button of the preview for the report's host, e.g. the payslips of the whole month.
// enabled tells from the page shown whether it applies.
struct PreviewAction {
    QString caption;
    std::function<bool(const Page&)> enabled;
    std::function<void(PreviewWindow&)> run;
};

class PreviewHost {
public:
    virtual ~PreviewHost() = default;

    // The design the pages were made with: paper size and painting.
    virtual const PageDesign& pageDesign() const = 0;
    // As Report::print, Report::savePdf and Report::printerSetup.
    virtual PrintOutcome print(const PageStore& store, QWidget* parent) = 0;
    virtual bool savePdf(const std::vector<Page>& pages, const QString& fileName, QWidget* parent) = 0;
    virtual bool printerSetup(QWidget* parent, int pageCount, const QString& pdfName) = 0;
    // The PDF file naming and the question before replacing one.
    virtual QString pdfPath(const QString& name) const = 0;
    virtual QString choosePdfFile(QWidget* parent, const QString& suggested, const QString& caption) = 0;
    // A file saved from the preview: its folder becomes the one PDF files go to.
    virtual void setPdfFolder(const QString& folder) = 0;
};

} // namespace report
