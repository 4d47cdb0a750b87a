#pragma once

// The live product list as one immutable value. Copying it is cheap, and so is the next
// snapshot: the products sit in blocks of a few dozen that snapshots share, so a change copies
// only the blocks it touches. Each block keeps the look-ups that screens make on every keystroke
// or scan (by id, by barcode, the search keys, the low-stock count), built the first time they
// are asked for, so a new snapshot rebuilds them only for the blocks that changed. A look-up by
// id or barcode goes straight to the blocks that hold the key (shards of key hashes, shared
// between snapshots as the blocks are), whatever the catalogue's size.

#include "models/product_model.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace tolvex {

class ProductCatalogue {
    struct Block;
    struct Data;
    struct KeyEdits;

public:
    ProductCatalogue();
    explicit ProductCatalogue(std::vector<ProductModel> products);
    // The first products of a list whose rest is still being read (a large catalogue's first
    // screenful at the start): the same look-ups, over what it holds so far.
    static ProductCatalogue firstPart(std::vector<ProductModel> products);

    // False for a first part: a product it does not hold may still be in the list.
    bool isComplete() const;

    std::size_t size() const;
    bool isEmpty() const { return size() == 0; }
    const ProductModel &at(std::size_t index) const;
    std::vector<ProductModel> toVector() const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ProductModel;
        using difference_type = std::ptrdiff_t;
        using pointer = const ProductModel *;
        using reference = const ProductModel &;

        const_iterator() = default;
        reference operator*() const;
        pointer operator->() const { return &**this; }
        const_iterator &operator++();
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator &other) const = default;

    private:
        friend class ProductCatalogue;
        const_iterator(const Data *data, std::size_t block) : m_data(data), m_block(block) {}
        const Data *m_data = nullptr;
        std::size_t m_block = 0;
        std::size_t m_offset = 0;
    };
    const_iterator begin() const;
    const_iterator end() const;

    // The first product with this id or this exact barcode, or null.
    const ProductModel *findById(const QString &id) const;
    const ProductModel *findByBarcode(const QString &barcode) const;

    // Positions, in list order, of the products whose lower-cased name, barcode or (unless left
    // out) category contains `lowerQuery` (already lower-cased); every position when it is empty.
    enum class SearchIn { nameBarcodeCategory, nameBarcode };
    std::vector<int> filter(const QString &lowerQuery, SearchIn fields = SearchIn::nameBarcodeCategory) const;

    // The products at or below their low-stock alert; those without an alert never count.
    int lowStockCount() const;

    // What changed from the snapshot this one was made from. Positions from `first` on may hold
    // other products; when `inPlace`, only the positions in `replaced` (ascending) do, and the
    // size is the same.
    struct Changes {
        bool inPlace = true;
        std::size_t first = 0;
        std::vector<std::size_t> replaced;
    };
    // The changes since `previous` when this snapshot was made from it by an `Editor`; null
    // otherwise (another list, or one made anew).
    const Changes *changesSince(const ProductCatalogue &previous) const;

    // `later`, made by an editor from `between`, which an editor made from an earlier snapshot:
    // its changes counted from that earlier one, as if one editor had made it from there (the
    // steps of several commits applied together and handed on as one). `later` as it is when it
    // is not such a snapshot, or is shared already.
    static ProductCatalogue joined(ProductCatalogue later, const ProductCatalogue &between);

    // The same list (not merely equal products): a new snapshot is a new catalogue.
    bool operator==(const ProductCatalogue &other) const { return m_data == other.m_data; }

    // Makes the next snapshot from this one: each change copies only the block it falls in.
    // Positions are those of the list as edited so far.
    class Editor {
    public:
        explicit Editor(const ProductCatalogue &base);
        ~Editor();
        Editor(const Editor &) = delete;
        Editor &operator=(const Editor &) = delete;

        std::size_t size() const;
        // The product at `position` of the list as edited so far.
        const ProductModel &at(std::size_t position);
        void erase(std::size_t position);
        void insert(std::size_t position, ProductModel product);
        // Puts a batch in the list in one pass, each product where the list's order puts it:
        // before the first product of the list (as edited so far) that `less` does not put
        // ahead of it, as inserting them one by one there would. The list must already be in
        // that order and `products` sorted by it. Each block that takes products is copied
        // once (and split as it grows), the others stay shared.
        using Less = std::function<bool(const ProductModel &, const ProductModel &)>;
        void insertInOrder(std::vector<ProductModel> products, const Less &less);
        ProductCatalogue finish();

    private:
        Block &ownBlock(std::size_t block);
        std::size_t blockOf(std::size_t position);
        void changedFrom(std::size_t block);
        void touched(std::size_t position);
        void countAll();

        std::shared_ptr<Data> m_next;
        std::unique_ptr<KeyEdits> m_keys;
        std::vector<bool> m_owned; // blocks made by this editor, not shared with the base
        // The blocks' starts are brought up to date only as far as a look-up needs: changes in
        // list order then count each block once, not once per change after it.
        std::size_t m_counted = 0; // starts up to this block's are current
        std::size_t m_size = 0;
        // An erase not yet followed by an insert at the same place (which makes it a replacement).
        std::size_t m_erasedAt = 0;
        bool m_pendingErase = false;
    };

private:
    explicit ProductCatalogue(std::shared_ptr<Data> data) : m_data(std::move(data)) {}
    static std::shared_ptr<Data> newData();
    std::shared_ptr<Data> m_data;
};

} // namespace tolvex
