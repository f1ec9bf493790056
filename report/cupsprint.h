#pragma once
// Printing through the print system's own library (libcups), so that every job gets an answer
// a clerk can act on: taken (printer and job number), waiting in a paused queue, or refused
// with the reason. Qt's printer cannot tell these apart; this unit can.
//
// It hands over a finished PDF file and nothing else: it never draws, never shows a window
// (the command-line program prints through it without a screen) and never reads the
// environment itself (libcups reads its own settings, CUPS_SERVER and client.conf, which is
// how a test points it at a print server of its own). Every CUPS resource (connection, IPP
// request and response, destination list, option array) has an owner that releases it on
// every way out. Messages are Traditional Chinese and name the printer and the reason.
#include <QString>

#include <vector>

namespace report::cups {

// A queue of the print system.
struct Queue {
    QString name;
    QString description; // printer-info; may be empty
    bool isDefault = false;
};

// Whether a connection to the print server can be made; one without queues answers too.
// Waits at most 30 s for a server that does not answer.
bool serverAnswers();

// The queues the print system offers, in its order; empty when it has none or cannot be
// reached (printing then reports the reason).
std::vector<Queue> queues();

// The default queue's name; empty when none is set or the print system cannot be reached.
QString defaultQueue();

// The queue printer setup offers, and a print with no queue named goes to: wanted when the
// print system has it, else its default queue, else its first; empty when it has none.
QString offeredQueue(const std::vector<Queue>& queues, const QString& wanted = {});

// Asked before a job is rendered, so a print that cannot go anywhere says so at once.
struct Check {
    QString printer; // the queue a job would go to: printer, or the one offered when none is named
    QString refusal; // empty when a job may be sent; else why nothing would print, as printPdf says it
};
Check checkPrinter(const QString& printer);

struct JobOptions {
    QString title;      // the job's name in the queue
    int copies = 1;     // made by the print system
    bool duplex = false;
};

enum class Outcome {
    Taken,    // the queue took the job and will print it
    Waiting,  // the queue took the job but is paused: the job waits until it is resumed
    Refused,  // nothing was printed: no queue, queue rejecting jobs, print service down, job refused
};

struct Result {
    Outcome outcome = Outcome::Refused;
    QString printer;  // the queue asked (the default queue's name when none was named; empty
                      // when there is none or the print system could not be reached)
    int jobId = 0;    // 0 when refused
    QString message;  // what happened, for the user: names the printer, the job or the reason
};

// Sends a PDF file as one job to printer (empty: the default queue). Every job asks for A4
// both ways a queue may read it (media=iso_a4_210x297mm and PageSize=A4) and for no scaling,
// so a queue whose default paper is Letter still prints the page as the PDF lays it out.
// Never throws; a job that is not taken is Refused with the reason, and nothing is printed.
[[nodiscard]] Result printPdf(const QString& printer, const QString& pdfFile, const JobOptions& options);

} // namespace report::cups
