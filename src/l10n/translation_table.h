#pragma once

// The translation tables, one row per key in table order: key, English, Hindi, Telugu.
// The three languages hold the same keys by construction. Placeholders in braces ({number},
// {count}, {days}) stay unchanged in every language. A trailing underscore keeps a key that is
// a C++ keyword usable as a getter name; it is not part of the key.
// clang-format off
#define TOLVEX_TRANSLATIONS(X) \
    X(appName, "Tolvex", "Tolvex", "Tolvex") \
    X(appTagline, "Billing made simple for your shop", "आपकी दुकान के लिए आसान बिलिंग", "మీ షాప్ కోసం సులభమైన బిల్లింగ్") \
    X(billing, "Billing", "बिलिंग", "బిల్లింగ్") \
    X(khata, "Khata", "खाता", "ఖాతా") \
    X(products, "Products", "सामान", "ఉత్పత్తులు") \
    X(reports, "Reports", "रिपोर्ट", "రిపోర్టులు") \
    X(dashboard, "Dashboard", "डैशबोर्ड", "డాష్బోర్డ్") \
    X(settings, "Settings", "सेटिंग्स", "సెట్టింగ్స్") \
    X(save, "Save", "सहेजें", "సేవ్ చేయి") \
    X(cancel, "Cancel", "रद्द करें", "రద్దు చేయి") \
    X(delete_, "Delete", "हटाएं", "తొలగించు") \
    X(add, "Add", "जोड़ें", "జోడించు") \
    X(edit, "Edit", "बदलें", "సవరించు") \
    X(search, "Search", "खोजें", "వెతకండి") \
    X(searchProducts, "Search products...", "सामान खोजें...", "ఉత్పత్తులను వెతకండి...") \
    X(share, "Share", "शेयर करें", "షేర్") \
    X(close, "Close", "बंद करें", "మూసివేయి") \
    X(confirm, "Confirm", "पुष्टि करें", "నిర్ధారించు") \
    X(retry, "Retry", "फिर से कोशिश करें", "మళ్లీ ప్రయత్నించు") \
    X(loading, "Loading...", "लोड हो रहा है...", "లోడ్ అవుతోంది...") \
    X(noData, "No data available", "कोई डेटा नहीं", "డేటా లేదు") \
    X(total, "Total", "कुल", "మొత్తం") \
    X(subTotal, "Subtotal", "उप-योग", "ఉప మొత్తం") \
    X(cash, "Cash", "नकद", "నగదు") \
    X(upi, "UPI", "यूपीआई", "యుపిఐ") \
    X(udhar, "Credit", "उधार", "అరువు") \
    X(pay, "Pay", "भुगतान करें", "చెల్లించు") \
    X(payNow, "Pay Now", "अभी भुगतान करें", "ఇప్పుడే చెల్లించు") \
    X(receivedAmount, "Received Amount", "प्राप्त राशि", "అందిన మొత్తం") \
    X(change, "Change", "वापसी", "చిల్లర") \
    X(quickAmounts, "Quick Amounts", "जल्दी राशि", "త్వరిత మొత్తాలు") \
    X(selectPaymentMethod, "Select Payment Method", "भुगतान का तरीका चुनें", "చెల్లింపు విధానం ఎంచుకోండి") \
    X(billComplete, "Bill Complete", "बिल पूरा हुआ", "బిల్లు పూర్తయింది") \
    X(billNumber, "Bill #{number}", "बिल #{number}", "బిల్లు #{number}") \
    X(printReceipt, "Print Receipt", "रसीद प्रिंट करें", "రసీదు ప్రింట్ చేయి") \
    X(shareReceipt, "Share Receipt", "रसीद शेयर करें", "రసీదు షేర్ చేయి") \
    X(newBill, "New Bill", "नया बिल", "కొత్త బిల్లు") \
    X(cart, "Cart", "कार्ट", "కార్ట్") \
    X(emptyCart, "Cart is empty", "कार्ट खाली है", "కార్ట్ ఖాళీగా ఉంది") \
    X(addProductsToCart, "Add products to the cart", "कार्ट में सामान जोड़ें", "కార్ట్‌కు ఉత్పత్తులు జోడించండి") \
    X(itemsInCart, "{count} items in cart", "कार्ट में {count} सामान", "కార్ట్‌లో {count} వస్తువులు") \
    X(scanBarcode, "Scan Barcode", "बारकोड स्कैन करें", "బార్కోడ్ స్కాన్ చేయి") \
    X(barcode, "Barcode", "बारकोड", "బార్కోడ్") \
    X(productName, "Product Name", "सामान का नाम", "ఉత్పత్తి పేరు") \
    X(price, "Price", "कीमत", "ధర") \
    X(sellingPrice, "Selling Price", "बिक्री मूल्य", "అమ్మకం ధర") \
    X(purchasePrice, "Purchase Price", "खरीद मूल्य", "కొనుగోలు ధర") \
    X(stock, "Stock", "स्टॉक", "స్టాక్") \
    X(unit, "Unit", "इकाई", "యూనిట్") \
    X(lowStock, "Low Stock", "कम स्टॉक", "తక్కువ స్టాక్") \
    X(outOfStock, "Out of Stock", "स्टॉक खत्म", "స్టాక్ లేదు") \
    X(lowStockAlert, "Low Stock Alert", "कम स्टॉक चेतावनी", "తక్కువ స్టాక్ హెచ్చరిక") \
    X(addProduct, "Add Product", "सामान जोड़ें", "ఉత్పత్తి జోడించు") \
    X(editProduct, "Edit Product", "सामान बदलें", "ఉత్పత్తిని సవరించు") \
    X(deleteProduct, "Delete Product", "सामान हटाएं", "ఉత్పత్తిని తొలగించు") \
    X(deleteProductConfirm, "Are you sure you want to delete this product?", "क्या आप यह सामान हटाना चाहते हैं?", "ఈ ఉత్పత్తిని తొలగించాలనుకుంటున్నారా?") \
    X(noProducts, "No products yet", "कोई सामान नहीं", "ఉత్పత్తులు లేవు") \
    X(addFirstProduct, "Add your first product to get started", "शुरू करने के लिए पहला सामान जोड़ें", "ప్రారంభించడానికి మొదటి ఉత్పత్తిని జోడించండి") \
    X(allProducts, "All Products", "सभी सामान", "అన్ని ఉత్పత్తులు") \
    X(productAdded, "Product added", "सामान जोड़ा गया", "ఉత్పత్తి జోడించబడింది") \
    X(productUpdated, "Product updated", "सामान अपडेट हुआ", "ఉత్పత్తి నవీకరించబడింది") \
    X(productDeleted, "Product deleted", "सामान हटाया गया", "ఉత్పత్తి తొలగించబడింది") \
    X(exportProducts, "Export Products", "सामान निर्यात करें", "ఉత్పత్తులను ఎగుమతి చేయి") \
    X(importProducts, "Import Products", "सामान आयात करें", "ఉత్పత్తులను దిగుమతి చేయి") \
    X(productCatalog, "Product Catalog", "सामान सूची", "ఉత్పత్తుల జాబితా") \
    X(selectProducts, "Select Products", "सामान चुनें", "ఉత్పత్తులను ఎంచుకోండి") \
    X(clear, "Clear", "साफ करें", "క్లియర్") \
    X(customer, "Customer", "ग्राहक", "కస్టమర్") \
    X(customers, "Customers", "ग्राहक", "కస్టమర్లు") \
    X(customerName, "Customer Name", "ग्राहक का नाम", "కస్టమర్ పేరు") \
    X(phone, "Phone", "फ़ोन", "ఫోన్") \
    X(address, "Address", "पता", "చిరునామా") \
    X(balance, "Balance", "बकाया", "బాకీ") \
    X(payment, "Payment", "भुगतान", "చెల్లింపు") \
    X(recordPayment, "Record Payment", "भुगतान दर्ज करें", "చెల్లింపు నమోదు చేయి") \
    X(sendReminder, "Send Reminder", "याद दिलाएं", "రిమైండర్ పంపు") \
    X(reminder, "Reminder", "रिमाइंडर", "రిమైండర్") \
    X(totalDue, "Total Due", "कुल बकाया", "మొత్తం బాకీ") \
    X(addCustomer, "Add Customer", "ग्राहक जोड़ें", "కస్టమర్ జోడించు") \
    X(editCustomer, "Edit Customer", "ग्राहक बदलें", "కస్టమర్‌ను సవరించు") \
    X(noCustomers, "No customers yet", "कोई ग्राहक नहीं", "కస్టమర్లు లేరు") \
    X(addFirstCustomer, "Add your first customer to track credit", "उधार ट्रैक करने के लिए ग्राहक जोड़ें", "అరువు ట్రాక్ చేయడానికి కస్టమర్ జోడించండి") \
    X(allCustomers, "All Customers", "सभी ग्राहक", "అందరు కస్టమర్లు") \
    X(withDue, "With Due", "बकाया वाले", "బాకీ ఉన్నవారు") \
    X(paid, "Paid", "चुकाया", "చెల్లించారు") \
    X(daysAgo, "{days} days ago", "{days} दिन पहले", "{days} రోజుల క్రితం") \
    X(paymentRecorded, "Payment recorded", "भुगतान दर्ज हुआ", "చెల్లింపు నమోదైంది") \
    X(transactions, "Transactions", "लेन-देन", "లావాదేవీలు") \
    X(purchase, "Purchase", "खरीद", "కొనుగోలు") \
    X(noTransactions, "No transactions yet", "कोई लेन-देन नहीं", "లావాదేవీలు లేవు") \
    X(today, "Today", "आज", "ఈరోజు") \
    X(thisWeek, "This Week", "इस सप्ताह", "ఈ వారం") \
    X(thisMonth, "This Month", "इस महीने", "ఈ నెల") \
    X(totalSales, "Total Sales", "कुल बिक्री", "మొత్తం అమ్మకాలు") \
    X(billsCount, "{count} bills", "{count} बिल", "{count} బిల్లులు") \
    X(averageBill, "Avg", "औसत", "సగటు") \
    X(exportPdf, "Export PDF", "पीडीएफ निर्यात", "PDF ఎగుమతి") \
    X(topSellingProducts, "Top Selling Products", "सबसे ज्यादा बिकने वाले", "ఎక్కువగా అమ్ముడైనవి") \
    X(noSalesData, "No sales data available", "बिक्री डेटा उपलब्ध नहीं", "అమ్మకాల డేటా లేదు") \
    X(unitsSold, "{count} units sold", "{count} यूनिट बिके", "{count} యూనిట్లు అమ్ముడయ్యాయి") \
    X(unitSold, "{count} unit sold", "{count} यूनिट बिका", "{count} యూనిట్ అమ్ముడైంది") \
    X(recentBills, "Recent Bills", "हाल के बिल", "ఇటీవలి బిల్లులు") \
    X(shopDetails, "Shop Details", "दुकान का विवरण", "షాప్ వివరాలు") \
    X(shopName, "Shop Name", "दुकान का नाम", "షాప్ పేరు") \
    X(ownerName, "Owner Name", "मालिक का नाम", "యజమాని పేరు") \
    X(gstNumber, "GST Number", "जीएसटी नंबर", "జీఎస్టీ నంబర్") \
    X(appearance, "Appearance", "दिखावट", "రూపం") \
    X(darkMode, "Dark Mode", "डार्क मोड", "డార్క్ మోడ్") \
    X(language, "Language", "भाषा", "భాష") \
    X(selectLanguage, "Select Language", "भाषा चुनें", "భాషను ఎంచుకోండి") \
    X(english, "English", "English", "English") \
    X(hindi, "हिंदी", "हिंदी", "हिंदी") \
    X(telugu, "తెలుగు", "తెలుగు", "తెలుగు") \
    X(printer, "Printer", "प्रिंटर", "ప్రింటర్") \
    X(configurePrinter, "Configure Printer", "प्रिंटर सेट करें", "ప్రింటర్ సెటప్ చేయి") \
    X(dataManagement, "Data Management", "डेटा प्रबंधन", "డేటా నిర్వహణ") \
    X(backupData, "Backup Data", "डेटा बैकअप", "డేటా బ్యాకప్") \
    X(exportData, "Export Data", "डेटा निर्यात करें", "డేటా ఎగుమతి చేయి") \
    X(support, "Support", "सहायता", "సహాయం") \
    X(helpCenter, "Help Center", "सहायता केंद्र", "సహాయ కేంద్రం") \
    X(sendFeedback, "Send Feedback", "सुझाव भेजें", "అభిప్రాయం పంపండి") \
    X(rateApp, "Rate App", "ऐप को रेट करें", "యాప్‌కు రేటింగ్ ఇవ్వండి") \
    X(about, "About", "जानकारी", "గురించి") \
    X(version, "Version", "संस्करण", "వెర్షన్") \
    X(signOut, "Sign Out", "साइन आउट", "సైన్ అవుట్") \
    X(signOutConfirm, "Are you sure you want to sign out?", "क्या आप साइन आउट करना चाहते हैं?", "మీరు సైన్ అవుట్ చేయాలనుకుంటున్నారా?") \
    X(login, "Login", "लॉगिन", "లాగిన్") \
    X(signUp, "Sign Up", "साइन अप", "సైన్ అప్") \
    X(email, "Email", "ईमेल", "ఈమెయిల్") \
    X(password, "Password", "पासवर्ड", "పాస్‌వర్డ్") \
    X(forgotPassword, "Forgot Password?", "पासवर्ड भूल गए?", "పాస్‌వర్డ్ మర్చిపోయారా?") \
    X(welcomeBack, "Welcome Back", "फिर से स्वागत है", "మళ్లీ స్వాగతం") \
    X(loginToContinue, "Login to continue", "जारी रखने के लिए लॉगिन करें", "కొనసాగించడానికి లాగిన్ చేయండి") \
    X(dontHaveAccount, "Don't have an account?", "खाता नहीं है?", "ఖాతా లేదా?") \
    X(alreadyHaveAccount, "Already have an account?", "पहले से खाता है?", "ఇప్పటికే ఖాతా ఉందా?") \
    X(createAccount, "Create Account", "खाता बनाएं", "ఖాతా సృష్టించు") \
    X(setupShop, "Set Up Your Shop", "अपनी दुकान सेट करें", "మీ షాప్ సెటప్ చేయండి") \
    X(enterShopDetails, "Enter your shop details", "अपनी दुकान का विवरण दर्ज करें", "మీ షాప్ వివరాలు నమోదు చేయండి") \
    X(getStarted, "Get Started", "शुरू करें", "ప్రారంభించండి") \
    X(resetPassword, "Reset Password", "पासवर्ड रीसेट करें", "పాస్‌వర్డ్ రీసెట్ చేయి") \
    X(sendResetLink, "Send Reset Link", "रीसेट लिंक भेजें", "రీసెట్ లింక్ పంపు") \
    X(backToLogin, "Back to Login", "लॉगिन पर वापस जाएं", "లాగిన్‌కు తిరిగి వెళ్ళు") \
    X(syncNow, "Sync Now", "अभी सिंक करें", "ఇప్పుడే సింక్ చేయి") \
    X(syncStatus, "Sync Status", "सिंक स्थिति", "సింక్ స్థితి") \
    X(syncInterval, "Sync Interval", "सिंक अंतराल", "సింక్ వ్యవధి") \
    X(dataRetention, "Data Retention", "डेटा रखने की अवधि", "డేటా నిల్వ కాలం") \
    X(paperSize, "Paper Size", "कागज़ का आकार", "కాగితం పరిమాణం") \
    X(fontSize, "Font Size", "फ़ॉन्ट आकार", "ఫాంట్ పరిమాణం") \
    X(printerSettings, "Printer Settings", "प्रिंटर सेटिंग्स", "ప్రింటర్ సెట్టింగ్స్") \
    X(editShopDetails, "Edit Shop Details", "दुकान का विवरण बदलें", "షాప్ వివరాలు సవరించు") \
    X(connected, "Connected", "जुड़ा हुआ", "కనెక్ట్ అయింది") \
    X(notConnected, "Not Connected", "जुड़ा नहीं", "కనెక్ట్ కాలేదు") \
    X(logout, "Logout", "लॉगआउट", "లాగ్అవుట్") \
    X(on, "On", "चालू", "ఆన్") \
    X(off, "Off", "बंद", "ఆఫ్") \
    X(shopInformation, "Shop Information", "दुकान की जानकारी", "షాప్ సమాచారం") \
    X(appSettings, "App Settings", "ऐप सेटिंग्स", "యాప్ సెట్టింగ్స్") \
    X(sync, "Sync", "सिंक", "సింక్") \
    X(pendingChanges, "Pending Changes", "बाकी बदलाव", "పెండింగ్ మార్పులు") \
    X(uploadPendingChanges, "Upload pending changes", "बाकी बदलाव अपलोड करें", "పెండింగ్ మార్పులను అప్‌లోడ్ చేయండి") \
    X(syncCompleted, "Sync completed", "सिंक पूरा हुआ", "సింక్ పూర్తయింది") \
    X(syncFailed, "Sync failed", "सिंक विफल", "సింక్ విఫలమైంది") \
    X(loginEmail, "Login Email", "लॉगिन ईमेल", "లాగిన్ ఈమెయిల్") \
    X(days, "days", "दिन", "రోజులు") \
    X(error, "Error", "त्रुटि", "లోపం") \
    X(somethingWentWrong, "Something went wrong", "कुछ गलत हो गया", "ఏదో తప్పు జరిగింది") \
    X(networkError, "Network error. Please check your connection.", "नेटवर्क त्रुटि। कृपया अपना कनेक्शन जांचें।", "నెట్‌వర్క్ లోపం. దయచేసి మీ కనెక్షన్‌ను తనిఖీ చేయండి.") \
    X(tryAgain, "Try Again", "फिर से कोशिश करें", "మళ్లీ ప్రయత్నించండి") \
    X(accountSettings, "Account Settings", "खाता सेटिंग्स", "ఖాతా సెట్టింగ్స్") \
    X(downloadMyData, "Download My Data", "मेरा डेटा डाउनलोड करें", "నా డేటా డౌన్‌లోడ్ చేయి") \
    X(exportDataAsJson, "Export your data as JSON", "अपना डेटा JSON के रूप में निर्यात करें", "మీ డేటాను JSON గా ఎగుమతి చేయండి") \
    X(privacyPolicy, "Privacy Policy", "गोपनीयता नीति", "గోప్యతా విధానం") \
    X(termsOfService, "Terms of Service", "सेवा की शर्तें", "సేవా నిబంధనలు") \
    X(deleteAccount, "Delete Account", "खाता हटाएं", "ఖాతాను తొలగించు") \
    X(deleteEverything, "Delete Everything", "सब कुछ हटाएं", "అన్నింటినీ తొలగించు") \
    X(typeDeleteToConfirm, "Type DELETE to confirm", "पुष्टि के लिए DELETE लिखें", "నిర్ధారించడానికి DELETE అని టైప్ చేయండి") \
    X(confirmDelete, "Confirm Delete", "हटाने की पुष्टि करें", "తొలగింపును నిర్ధారించండి") \
    X(deletingAccount, "Deleting account...", "खाता हटाया जा रहा है...", "ఖాతా తొలగించబడుతోంది...") \
    X(deleteAccountFailed, "Failed to delete account", "खाता हटाने में विफल", "ఖాతాను తొలగించడం విఫలమైంది") \
    X(preparingDataExport, "Preparing data export...", "डेटा निर्यात तैयार हो रहा है...", "డేటా ఎగుమతి సిద్ధమవుతోంది...") \
    X(accountSettingsSaved, "Account settings saved", "खाता सेटिंग्स सहेजी गईं", "ఖాతా సెట్టింగ్స్ సేవ్ అయ్యాయి") \
    X(exportFailed, "Export failed", "निर्यात विफल", "ఎగుమతి విఫలమైంది") \
    X(posSearchHint, "Search item by name or code...", "नाम या कोड से सामान खोजें...", "పేరు లేదా కోడ్‌తో వస్తువును వెతకండి...") \
    X(posNoProducts, "No products found", "कोई उत्पाद नहीं मिला", "ఉత్పత్తులు కనబడలేదు") \
    X(posProductsError, "Error loading products", "उत्पाद लोड करने में त्रुटि", "ఉత్పత్తులను లోడ్ చేయడంలో లోపం") \
    X(posCustomerDetails, "CUSTOMER DETAILS", "ग्राहक विवरण", "కస్టమర్ వివరాలు") \
    X(posCurrentCart, "Current Cart", "मौजूदा कार्ट", "ప్రస్తుత కార్ట్") \
    X(posItemCount, "{count} Items", "{count} आइटम", "{count} వస్తువులు") \
    X(posDiscount, "Discount", "छूट", "తగ్గింపు") \
    X(posTotalAmount, "Total Amount", "कुल राशि", "మొత్తం బిల్లు") \
    X(posSendPaymentLink, "Send Payment Link", "भुगतान लिंक भेजें", "చెల్లింపు లింక్ పంపండి") \
    X(posCheckout, "CHECKOUT", "चेकआउट", "చెక్అవుట్") \
    X(posBillComplete, "Bill Complete!", "बिल पूरा हुआ!", "బిల్లు పూర్తయింది!") \
    X(posPrint, "Print", "प्रिंट", "ప్రింట్") \
    X(posNewBill, "NEW BILL", "नया बिल", "కొత్త బిల్లు") \
    X(comingSoon, "Coming soon", "जल्द आ रहा है", "త్వరలో వస్తోంది")
// clang-format on
