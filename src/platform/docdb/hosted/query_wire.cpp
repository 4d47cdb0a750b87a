/*
 * Translates a planned query into the messages the hosted database reads. queryToWire builds a
 * QueryPlan and writes the collection, filters, orders, cursors and limit from it, while
 * queryParent gives the resource the collection is asked under; both must be given the same query.
 * A field with no path segments stands for the document id, and what is compared with it is sent
 * as a reference. Nothing is kept between calls, and an error thrown half-way leaves the output
 * message partly filled.
 */
#include "platform/docdb/hosted/query_wire.h"

#include "platform/docdb/paths.h"
#include "platform/docdb/query_plan.h"

namespace tolvex::docdb::hosted {

namespace {

using WireFilter = wire::StructuredQuery::FieldFilter;
using WireUnary = wire::StructuredQuery::UnaryFilter;

// The field path that stands for the document id on the wire; fieldOf gives it for an empty
// segment list.
const std::string kNameField = "__name__";

std::string fieldOf(const QStringList &segments) { return segments.isEmpty() ? kNameField : fieldPathToWire(segments); }

// A value compared with the document id travels as the document's reference.
void idValueToWire(const Value &id, const QString &collection, const ResourceNames &names, wire::Value *out)
{
    // The id becomes the last part of a document path, so only text will do: "b" in the collection
    // "a" goes out as the reference of "a/b".
    if (!id.isString())
        throw DocDbError(DocDbError::Code::InvalidArgument, QStringLiteral("Document id filters compare with a text id"));
    out->set_reference_value(names.document(collection + QLatin1Char('/') + id.toString()));
}

void filterToWire(const PlannedFilter &filter, const QString &collection, const ResourceNames &names, wire::StructuredQuery::Filter *out)
{
    // Equality with null or NaN travels as a test of its own, as the client libraries send it.
    const bool special = filter.value.isNull() || filter.value.isNaN();
    // Only these two operators have a unary form. Null or NaN with any other operator goes on
    // below as an ordinary field filter.
    if (special && (filter.op == FilterOp::Equal || filter.op == FilterOp::NotEqual)) {
        WireUnary *unary = out->mutable_unary_filter();
        unary->mutable_field()->set_field_path(fieldOf(filter.segments));
        if (filter.value.isNull())
            unary->set_op(filter.op == FilterOp::Equal ? WireUnary::IS_NULL : WireUnary::IS_NOT_NULL);
        else
            unary->set_op(filter.op == FilterOp::Equal ? WireUnary::IS_NAN : WireUnary::IS_NOT_NAN);
        return;
    }
    WireFilter *field = out->mutable_field_filter();
    field->mutable_field()->set_field_path(fieldOf(filter.segments));
    switch (filter.op) {
    case FilterOp::Equal: field->set_op(WireFilter::EQUAL); break;
    case FilterOp::NotEqual: field->set_op(WireFilter::NOT_EQUAL); break;
    case FilterOp::Less: field->set_op(WireFilter::LESS_THAN); break;
    case FilterOp::LessOrEqual: field->set_op(WireFilter::LESS_THAN_OR_EQUAL); break;
    case FilterOp::Greater: field->set_op(WireFilter::GREATER_THAN); break;
    case FilterOp::GreaterOrEqual: field->set_op(WireFilter::GREATER_THAN_OR_EQUAL); break;
    case FilterOp::In: field->set_op(WireFilter::IN); break;
    case FilterOp::ArrayContains: field->set_op(WireFilter::ARRAY_CONTAINS); break;
    }
    // A field's value goes out as it is. For the id, In needs each element of its list turned into
    // a reference, and the other operators turn the single value.
    if (!filter.segments.isEmpty()) {
        toWire(filter.value, field->mutable_value());
    } else if (filter.op == FilterOp::In) {
        auto *list = field->mutable_value()->mutable_array_value();
        for (const Value &id : filter.value.toArray())
            idValueToWire(id, collection, names, list->add_values());
    } else {
        idValueToWire(filter.value, collection, names, field->mutable_value());
    }
}

void orderToWire(const PlannedOrder &order, wire::StructuredQuery::Order *out)
{
    out->mutable_field()->set_field_path(fieldOf(order.segments));
    out->set_direction(order.descending ? wire::StructuredQuery::DESCENDING : wire::StructuredQuery::ASCENDING);
}

// A start at 5 that includes 5 gets before = true, while an end at 5 that includes 5 gets before =
// false.
void boundToWire(const PlannedBound &bound, bool start, const QueryPlan &plan, const ResourceNames &names, wire::Cursor *out)
{
    // A start "before" its values takes them in; an end "before" them leaves them out.
    out->set_before(start ? bound.inclusive : !bound.inclusive);
    // Values pair with the plan's orders by position, so a bound may not have more values than the
    // plan has orders.
    for (std::size_t i = 0; i < bound.values.size(); ++i) {
        if (plan.orders()[i].byId())
            idValueToWire(bound.values[i], plan.collection(), names, out->add_values());
        else
            toWire(bound.values[i], out->add_values());
    }
}

} // namespace

std::string queryParent(const Query &query, const ResourceNames &names)
{
    // "users" has no parent document and is asked under the root; "users/u1/notes" is asked under
    // "users/u1".
    const QString parent = paths::parentOf(query.collectionPath());
    return parent.isEmpty() ? names.documentsRoot() : names.document(parent);
}

void queryToWire(const Query &query, const ResourceNames &names, wire::StructuredQuery *out)
{
    const QueryPlan plan(query);
    // Only the collection's last segment belongs here, since the rest of the path travels in the
    // parent.
    out->add_from()->set_collection_id(paths::lastSegment(query.collectionPath()).toStdString());
    const std::vector<PlannedFilter> &filters = plan.filters();
    // A single filter is sent bare and several are joined by AND. With none, mutable_where() must
    // not be called, as that alone would create an empty filter.
    if (filters.size() == 1) {
        filterToWire(filters.front(), plan.collection(), names, out->mutable_where());
    } else if (filters.size() > 1) {
        auto *all = out->mutable_where()->mutable_composite_filter();
        all->set_op(wire::StructuredQuery::CompositeFilter::AND);
        for (const PlannedFilter &filter : filters)
            filterToWire(filter, plan.collection(), names, all->add_filters());
    }
    // With a cursor, every order it has values for is named, the implicit ones too, so that its
    // values line up with them; otherwise the server adds the implicit ones as this side does.
    if (plan.start() || plan.end()) {
        for (const PlannedOrder &order : plan.orders())
            orderToWire(order, out->add_order_by());
    } else {
        // The plan's orders start with the explicit ones.
        for (std::size_t i = 0; i < query.orders().size() && i < plan.orders().size(); ++i)
            orderToWire(plan.orders()[i], out->add_order_by());
    }
    if (plan.start())
        boundToWire(*plan.start(), true, plan, names, out->mutable_start_at());
    if (plan.end())
        boundToWire(*plan.end(), false, plan, names, out->mutable_end_at());
    // The limit is a message of its own, so merely touching it would send a limit of 0.
    if (plan.limit())
        out->mutable_limit()->set_value(*plan.limit());
}

// ("sum", 2) gives "sum2". Whoever reads the answer builds the alias again, so the index must
// count the same list both times.
std::string aggregateAlias(const char *kind, std::size_t index) { return std::string(kind) + std::to_string(index); }

} // namespace tolvex::docdb::hosted
