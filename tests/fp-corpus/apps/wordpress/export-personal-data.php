<?php
// at: www/wp-admin/export-personal-data.php
// page
// WordPress's personal-data export: its folder in the uploads, protected by
// an index.php that holds a comment only, and the export file.
require __DIR__ . '/includes/privacy-tools.php';
echo wp_privacy_generate_personal_data_export_file(42, ['name' => 'Ada', 'email' => 'ada@example.org']), "\n";
