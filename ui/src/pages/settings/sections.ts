// The settings grid: left column top to bottom, then the right column. A section is one line.
import type { ComponentType } from 'react';

import type { SectionErrorHandler } from './frame';
import { AppAdvancedSection, AppBasicSection } from './AppSection';
import { CoreSection } from './CoreSection';
import { SystemSection } from './SystemSection';

export type SectionComponent = ComponentType<{ onError: SectionErrorHandler }>;

export const leftSections: SectionComponent[] = [SystemSection, CoreSection];
export const rightSections: SectionComponent[] = [AppBasicSection, AppAdvancedSection];
