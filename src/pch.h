#pragma once
// Precompiled for the library and the tests: the Qt and standard headers nearly every file pulls in.
#include <QtCore>
#include <QtGui>
#include <QtWidgets>
#include <QtNetwork>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
