#pragma once

#include <QString>
#include <exception>
#include <string>

// The one failure type services throw. It carries the finished Chinese text the UI shows
// as it stands, plus the call stack at the throw site for crash reports.
class AppError : public std::exception {
public:
    explicit AppError(QString message);
    const QString &message() const noexcept { return message_; }
    const char *what() const noexcept override { return utf8_.c_str(); }
    const std::string &stack() const noexcept { return stack_; }

private:
    QString message_;
    std::string utf8_;
    std::string stack_;
};

// Call stack of the current thread, one frame a line, demangled where possible.
std::string capture_stack(int skip = 1);

// The dynamic type of the exception in flight, demangled ("std::runtime_error").
std::string current_exception_type();

// "Type: message\n<stack>" for the exception in flight; never throws.
std::string describe_current_exception();

// Just the message of the exception in flight (AppError's Chinese text, or what()).
QString current_exception_message();
