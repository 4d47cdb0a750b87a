#pragma once

// The hosted database's wire forms of what the client holds: values, documents, writes with their
// sentinels as field transforms, resource names and times. Included by the files of this folder
// only: it brings the generated message headers.

#include "platform/clock/timestamp.h"
#include "platform/docdb/document_database.h"

#include "google/firestore/v1/document.pb.h"
#include "google/firestore/v1/write.pb.h"

#include <QString>

namespace tolvex::docdb::hosted {

namespace wire = google::firestore::v1;

// Resource names of one database: "projects/P/databases/D/documents/users/u1".
class ResourceNames {
public:
    ResourceNames(const QString &projectId, const QString &databaseId);
    const std::string &database() const { return m_database; }
    const std::string &documentsRoot() const { return m_root; }
    std::string document(const QString &path) const;
    // The document path of a resource name; empty when the name is not under this database.
    QString pathOf(const std::string &name) const;

private:
    std::string m_database;
    std::string m_root;
};

Timestamp fromWire(const google::protobuf::Timestamp &time);
void toWire(Timestamp time, google::protobuf::Timestamp *out);

// Values as the wire carries them. A reference arrives as its document path, a geographical
// point as a map of "latitude" and "longitude". Sentinels never go out as values (see writeToWire).
Value fromWire(const wire::Value &value, const ResourceNames &names);
void toWire(const Value &value, wire::Value *out);
// A document's fields, by key order (the wire keeps no order of its own).
Map fieldsFromWire(const google::protobuf::Map<std::string, wire::Value> &fields, const ResourceNames &names);

// A field path in the wire's syntax: segments that are not plain names between backticks.
std::string fieldPathToWire(const QStringList &segments);

// One write of a batch as the hosted database takes it: the fields with a mask where only some
// are written, the sentinels as transforms, and an update's "the document exists" precondition.
void writeToWire(const WriteBatch::Write &write, const ResourceNames &names, wire::Write *out);

} // namespace tolvex::docdb::hosted
