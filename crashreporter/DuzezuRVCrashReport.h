/*
 * Holds one decoded crash log as a tree of read-only value types. The report owns system, machine,
 * application, process, signal and exception records, plus lists of threads (each with its stack
 * frames and registers) and binary images. Each type takes all of its data in the constructor and
 * exposes only const getters, so a value never changes after it is built. Data a log may lack is
 * held in std::optional. A report can only be obtained from the static initWithData. Formatters
 * then read it and call imageForAddress to map a frame address back to its image.
 */
#pragma once
// A crash log decoded into immutable values: system, machine, application,
// process, signal and exception information, threads with frames and
// registers, and binary images.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

// Stored as a plain int in the system info, so values outside these four can reach consumers; the
// text formatter prints such a value as "Unknown (n)" and shows the simulator under the desktop OS
// name.
enum DuzezuRVCrashReportOperatingSystem : int {
    DuzezuRVCrashReportOperatingSystemMacOSX = 0,
    DuzezuRVCrashReportOperatingSystemiPhoneOS = 1,
    DuzezuRVCrashReportOperatingSystemiPhoneSimulator = 2,
    DuzezuRVCrashReportOperatingSystemUnknown = 3,
};

// Also kept as an int. The formatter uses it only when no image carries a recognised Mach code
// type, and prints PPC64 and Unknown as "Unknown (n)" with 64-bit address widths.
enum DuzezuRVCrashReportArchitecture : int {
    DuzezuRVCrashReportArchitectureX86_32 = 0,
    DuzezuRVCrashReportArchitectureX86_64 = 1,
    DuzezuRVCrashReportArchitectureARMv6 = 2,
    DuzezuRVCrashReportArchitecturePPC = 3,
    DuzezuRVCrashReportArchitecturePPC64 = 4,
    DuzezuRVCrashReportArchitectureARMv7 = 5,
    DuzezuRVCrashReportArchitectureUnknown = 6,
};

enum DuzezuRVCrashReportProcessorTypeEncoding : int {
    DuzezuRVCrashReportProcessorTypeEncodingUnknown = 0,
    DuzezuRVCrashReportProcessorTypeEncodingMach = 1,
};

class DuzezuRVCrashReportSystemInfo {
public:
    // The build string and timestamp are optional; the shorter constructor below delegates here
    // with the build left absent.
    DuzezuRVCrashReportSystemInfo(int operatingSystem, const QString& operatingSystemVersion, const std::optional<QString>& operatingSystemBuild,
                                  int architecture, const std::optional<QDateTime>& timestamp)
        : _operatingSystem(operatingSystem), _operatingSystemVersion(operatingSystemVersion), _operatingSystemBuild(operatingSystemBuild)
        , _architecture(architecture), _timestamp(timestamp) {}
    DuzezuRVCrashReportSystemInfo(int operatingSystem, const QString& operatingSystemVersion, int architecture,
                                  const std::optional<QDateTime>& timestamp)
        : DuzezuRVCrashReportSystemInfo(operatingSystem, operatingSystemVersion, std::nullopt, architecture, timestamp) {}
    int operatingSystem() const { return _operatingSystem; }
    QString operatingSystemVersion() const { return _operatingSystemVersion; }
    const std::optional<QString>& operatingSystemBuild() const { return _operatingSystemBuild; }
    int architecture() const { return _architecture; }
    const std::optional<QDateTime>& timestamp() const { return _timestamp; }

private:
    int _operatingSystem;
    QString _operatingSystemVersion;
    std::optional<QString> _operatingSystemBuild;
    int _architecture;
    std::optional<QDateTime> _timestamp;
};

// Type and subtype are raw 64-bit numbers whose meaning depends on the encoding; nothing here
// checks them against each other.
class DuzezuRVCrashReportProcessorInfo {
public:
    DuzezuRVCrashReportProcessorInfo(int typeEncoding, uint64_t type, uint64_t subtype)
        : _typeEncoding(typeEncoding), _type(type), _subtype(subtype) {}
    int typeEncoding() const { return _typeEncoding; }
    uint64_t type() const { return _type; }
    uint64_t subtype() const { return _subtype; }

private:
    int _typeEncoding;
    uint64_t _type;
    uint64_t _subtype;
};

class DuzezuRVCrashReportMachineInfo {
public:
    // Processor info is optional, so a machine record can exist without a known CPU type; the
    // formatter then treats the crashed thread's registers as non-ARM.
    DuzezuRVCrashReportMachineInfo(const std::optional<QString>& modelName, const std::optional<DuzezuRVCrashReportProcessorInfo>& processorInfo,
                                   uint32_t processorCount, uint32_t logicalProcessorCount)
        : _modelName(modelName), _processorInfo(processorInfo), _processorCount(processorCount), _logicalProcessorCount(logicalProcessorCount) {}
    const std::optional<QString>& modelName() const { return _modelName; }
    const std::optional<DuzezuRVCrashReportProcessorInfo>& processorInfo() const { return _processorInfo; }
    uint32_t processorCount() const { return _processorCount; }
    uint32_t logicalProcessorCount() const { return _logicalProcessorCount; }

private:
    std::optional<QString> _modelName;
    std::optional<DuzezuRVCrashReportProcessorInfo> _processorInfo;
    uint32_t _processorCount;
    uint32_t _logicalProcessorCount;
};

// Both strings are required and are printed verbatim by the formatter, even when empty.
class DuzezuRVCrashReportApplicationInfo {
public:
    DuzezuRVCrashReportApplicationInfo(const QString& applicationIdentifier, const QString& applicationVersion)
        : _applicationIdentifier(applicationIdentifier), _applicationVersion(applicationVersion) {}
    QString applicationIdentifier() const { return _applicationIdentifier; }
    QString applicationVersion() const { return _applicationVersion; }

private:
    QString _applicationIdentifier;
    QString _applicationVersion;
};

class DuzezuRVCrashReportProcessInfo {
public:
    // Names and path are optional but the two IDs have no absent state. The formatter compares
    // processPath with each image's full name to mark the main image.
    DuzezuRVCrashReportProcessInfo(const std::optional<QString>& processName, uint32_t processID, const std::optional<QString>& processPath,
                                   const std::optional<QString>& parentProcessName, uint32_t parentProcessID, bool native)
        : _processName(processName), _processID(processID), _processPath(processPath), _parentProcessName(parentProcessName)
        , _parentProcessID(parentProcessID), _native(native) {}
    const std::optional<QString>& processName() const { return _processName; }
    uint32_t processID() const { return _processID; }
    const std::optional<QString>& processPath() const { return _processPath; }
    const std::optional<QString>& parentProcessName() const { return _parentProcessName; }
    uint32_t parentProcessID() const { return _parentProcessID; }
    bool native() const { return _native; }

private:
    std::optional<QString> _processName;
    uint32_t _processID;
    std::optional<QString> _processPath;
    std::optional<QString> _parentProcessName;
    uint32_t _parentProcessID;
    bool _native;
};

// The formatter uses only startAddress, printing a symbolicated frame as the name plus pc minus
// start.
class DuzezuRVCrashReportSymbolInfo {
public:
    DuzezuRVCrashReportSymbolInfo(const QString& symbolName, uint64_t startAddress, uint64_t endAddress)
        : _symbolName(symbolName), _startAddress(startAddress), _endAddress(endAddress) {}
    QString symbolName() const { return _symbolName; }
    uint64_t startAddress() const { return _startAddress; }
    uint64_t endAddress() const { return _endAddress; }

private:
    QString _symbolName;
    uint64_t _startAddress;
    uint64_t _endAddress;
};

class DuzezuRVCrashReportStackFrameInfo {
public:
    // A frame without symbol info is printed relative to the base of the image whose range holds
    // its address.
    DuzezuRVCrashReportStackFrameInfo(uint64_t instructionPointer, const std::optional<DuzezuRVCrashReportSymbolInfo>& symbolInfo)
        : _instructionPointer(instructionPointer), _symbolInfo(symbolInfo) {}
    uint64_t instructionPointer() const { return _instructionPointer; }
    const std::optional<DuzezuRVCrashReportSymbolInfo>& symbolInfo() const { return _symbolInfo; }

private:
    uint64_t _instructionPointer;
    std::optional<DuzezuRVCrashReportSymbolInfo> _symbolInfo;
};

class DuzezuRVCrashReportRegisterInfo {
public:
    DuzezuRVCrashReportRegisterInfo(const QString& registerName, uint64_t registerValue)
        : _registerName(registerName), _registerValue(registerValue) {}
    QString registerName() const { return _registerName; }
    uint64_t registerValue() const { return _registerValue; }

private:
    QString _registerName;
    uint64_t _registerValue;
};

class DuzezuRVCrashReportThreadInfo {
public:
    // crashed marks the faulting thread. The formatter names the first crashed thread in its
    // header and dumps registers for the last one it meets.
    DuzezuRVCrashReportThreadInfo(long threadNumber, const QList<DuzezuRVCrashReportStackFrameInfo>& stackFrames, bool crashed,
                                  const QList<DuzezuRVCrashReportRegisterInfo>& registers)
        : _threadNumber(threadNumber), _stackFrames(stackFrames), _crashed(crashed), _registers(registers) {}
    long threadNumber() const { return _threadNumber; }
    const QList<DuzezuRVCrashReportStackFrameInfo>& stackFrames() const { return _stackFrames; }
    bool crashed() const { return _crashed; }
    const QList<DuzezuRVCrashReportRegisterInfo>& registers() const { return _registers; }

private:
    long _threadNumber;
    QList<DuzezuRVCrashReportStackFrameInfo> _stackFrames;
    bool _crashed;
    QList<DuzezuRVCrashReportRegisterInfo> _registers;
};

// Base address and size give the range imageForAddress searches; the UUID is kept already
// converted to text.
class DuzezuRVCrashReportBinaryImageInfo {
public:
    // `uuid` is the raw UUID bytes; empty optional when the image has none.
    DuzezuRVCrashReportBinaryImageInfo(const std::optional<DuzezuRVCrashReportProcessorInfo>& codeType, uint64_t baseAddress, uint64_t size,
                                       const QString& name, const std::optional<QByteArray>& uuid)
        : _codeType(codeType), _imageBaseAddress(baseAddress), _imageSize(size), _imageName(name)
    {
        // Raw bytes become lowercase hex, e.g. bytes 0x0A 0xFF give "0aff". An absent optional
        // leaves _imageUUID empty so hasImageUUID is false, while a present but empty array still
        // gives a present, empty string.
        if (uuid)
            _imageUUID = QString::fromLatin1(uuid->toHex());
    }
    const std::optional<DuzezuRVCrashReportProcessorInfo>& codeType() const { return _codeType; }
    uint64_t imageBaseAddress() const { return _imageBaseAddress; }
    uint64_t imageSize() const { return _imageSize; }
    QString imageName() const { return _imageName; }
    bool hasImageUUID() const { return _imageUUID.has_value(); }
    const std::optional<QString>& imageUUID() const { return _imageUUID; }

private:
    std::optional<DuzezuRVCrashReportProcessorInfo> _codeType;
    uint64_t _imageBaseAddress;
    uint64_t _imageSize;
    QString _imageName;
    std::optional<QString> _imageUUID;
};

// An absent frame list differs from an empty one in type only: the formatter skips the backtrace
// section in both cases.
class DuzezuRVCrashReportExceptionInfo {
public:
    DuzezuRVCrashReportExceptionInfo(const QString& exceptionName, const QString& reason,
                                     const std::optional<QList<DuzezuRVCrashReportStackFrameInfo>>& stackFrames)
        : _exceptionName(exceptionName), _exceptionReason(reason), _stackFrames(stackFrames) {}
    DuzezuRVCrashReportExceptionInfo(const QString& exceptionName, const QString& reason)
        : DuzezuRVCrashReportExceptionInfo(exceptionName, reason, std::nullopt) {}
    QString exceptionName() const { return _exceptionName; }
    QString exceptionReason() const { return _exceptionReason; }
    const std::optional<QList<DuzezuRVCrashReportStackFrameInfo>>& stackFrames() const { return _stackFrames; }

private:
    QString _exceptionName;
    QString _exceptionReason;
    std::optional<QList<DuzezuRVCrashReportStackFrameInfo>> _stackFrames;
};

class DuzezuRVCrashReportSignalInfo {
public:
    // name and code are preformatted strings printed verbatim as exception type and codes; address
    // is printed in hex after them.
    DuzezuRVCrashReportSignalInfo(const QString& name, const QString& code, uint64_t address)
        : _name(name), _code(code), _address(address) {}
    QString name() const { return _name; }
    QString code() const { return _code; }
    uint64_t address() const { return _address; }

private:
    QString _name;
    QString _code;
    uint64_t _address;
};

// The getters for system, application and signal info dereference their optionals without a check,
// so they rely on decoding having set all three.
class DuzezuRVCrashReport {
public:
    // Null with `error` (domain RVCrashReporterErrorDomain, code 2 for bad
    // data) when the bytes are not a crash log this reader understands.
    static std::shared_ptr<DuzezuRVCrashReport> initWithData(const QByteArray& data, platform::Error* error);

    // Only machine, process and exception info have presence tests; the other optional records are
    // read through unchecked getters.
    bool hasMachineInfo() const { return _machineInfo.has_value(); }
    bool hasProcessInfo() const { return _processInfo.has_value(); }
    bool hasExceptionInfo() const { return _exceptionInfo.has_value(); }

    const DuzezuRVCrashReportSystemInfo& systemInfo() const { return *_systemInfo; }
    const std::optional<DuzezuRVCrashReportMachineInfo>& machineInfo() const { return _machineInfo; }
    const DuzezuRVCrashReportApplicationInfo& applicationInfo() const { return *_applicationInfo; }
    const std::optional<DuzezuRVCrashReportProcessInfo>& processInfo() const { return _processInfo; }
    const DuzezuRVCrashReportSignalInfo& signalInfo() const { return *_signalInfo; }
    const QList<DuzezuRVCrashReportThreadInfo>& threads() const { return _threads; }
    const QList<DuzezuRVCrashReportBinaryImageInfo>& images() const { return _images; }
    const std::optional<DuzezuRVCrashReportExceptionInfo>& exceptionInfo() const { return _exceptionInfo; }

    // The first image, in report order, whose range holds the address.
    std::optional<DuzezuRVCrashReportBinaryImageInfo> imageForAddress(uint64_t address) const;

private:
    // Private, so code outside the class can get a report only through initWithData.
    DuzezuRVCrashReport() = default;
    bool decodeCrashData(const QByteArray& data, platform::Error* error);

    std::optional<DuzezuRVCrashReportSystemInfo> _systemInfo;
    std::optional<DuzezuRVCrashReportMachineInfo> _machineInfo;
    std::optional<DuzezuRVCrashReportApplicationInfo> _applicationInfo;
    std::optional<DuzezuRVCrashReportProcessInfo> _processInfo;
    std::optional<DuzezuRVCrashReportSignalInfo> _signalInfo;
    // Threads and images keep report order; imageForAddress returns the first match, so this order
    // decides which of two overlapping images wins.
    QList<DuzezuRVCrashReportThreadInfo> _threads;
    QList<DuzezuRVCrashReportBinaryImageInfo> _images;
    std::optional<DuzezuRVCrashReportExceptionInfo> _exceptionInfo;
};
