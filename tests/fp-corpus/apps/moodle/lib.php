<?php
// at: www/moodle/repository/lib.php
abstract class repository {
    public function __construct(protected string $dataroot) {}
}
require_once __DIR__ . '/upload/lib.php';
